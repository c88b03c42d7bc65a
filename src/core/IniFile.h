#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace horalis {

// A settings file held wholly in memory: read once, changed in memory, and
// written back as a whole. Everything the program does not touch survives a
// save as it was: other sections and keys, their order and spelling,
// comments (';' or '#'), blank lines, and lines that are not "name=value".
//
// Section and key names compare without regard to ASCII case and to the
// white space around them; values lose the white space at their ends but
// keep it inside ("UDP Port"). When a key appears twice in a section, or a
// section twice in the file, the first occurrence wins on read and write.
//
// Not thread-safe: one owner at a time.
class IniFile {
public:
    // Larger files are refused rather than read: settings are small.
    static constexpr std::uint64_t MaxFileSize = 4 * 1024 * 1024;
    // For files that hold passwords.
    static constexpr std::filesystem::perms OwnerOnly =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

    IniFile() = default;
    // Loads `fileName` (see LoadFromFile); the result is in LoadFailed().
    explicit IniFile(const std::string& fileName);

    // Replaces the content with the file's. A missing file gives an empty
    // content and true. A file that exists but cannot be read (or is larger
    // than MaxFileSize) gives an empty content and false, and the object then
    // refuses to write over that file, so a settings file is never replaced
    // by a file that only holds what this run wrote.
    bool LoadFromFile(const std::string& fileName, std::string* error = nullptr);
    void LoadFromText(std::string_view text);
    std::string ToText() const;

    const std::string& FileName() const { return m_fileName; }
    bool FileFound() const { return m_fileFound; }
    bool LoadFailed() const { return m_loadFailed; }

    // Writes the whole content to FileName() through a temporary file and a
    // rename. false (with the reason) on failure.
    bool UpdateFile(std::string* error = nullptr) const;
    bool SaveToFile(const std::string& fileName, std::string* error = nullptr) const;
    // Permissions of a file that a save creates (an existing file keeps its
    // own); by default the process's usual ones.
    void SetNewFilePermissions(std::optional<std::filesystem::perms> permissions) {
        m_newFilePermissions = permissions;
    }
    // Line break of the saved file; a loaded file keeps its own.
    void SetLineBreak(std::string lineBreak) { m_lineBreak = std::move(lineBreak); }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal, optionally signed; "$" or "0x" introduces hexadecimal. Anything
    // else, or a number outside the int range, gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // An integer other than 0 is true; "true" and "false" are understood too.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // The readings above, of a value's text; nullopt where they would give
    // the default.
    static std::optional<int> IntegerValue(std::string_view text);
    static std::optional<bool> BoolValue(std::string_view text);
    // The entries of a list value, separated by commas or blanks:
    // "a, b c" gives {"a", "b", "c"}.
    static std::vector<std::string> ListValue(std::string_view text);

    // false when the section or key name cannot be written to a file (empty,
    // a line break, or a key with '=' or starting with '[', ';' or '#').
    // Line breaks inside a value become spaces and the value's ends are
    // trimmed, so it reads back the same after a save.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int value);
    // Written as "1" or "0".
    bool WriteBool(std::string_view section, std::string_view key, bool value);

    // Where a key was in the loaded text (from 1); 0 when it was not there.
    int LineOf(std::string_view section, std::string_view key) const;
    // Lines of the loaded text that are neither blank, a comment, a section
    // header nor "name=value" ("[Storage", "Path /x"): probably meant as one
    // of these, and ignored.
    struct BrokenLine {
        int number = 0;
        std::string text;
    };
    std::vector<BrokenLine> BrokenLines() const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Names in file order, each once, spelled as first found.
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>>
    ReadSectionValues(std::string_view section) const;

    // Remove every occurrence, so a deleted key does not come back from a
    // duplicate further down.
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    struct Line {
        std::string raw;            // as in the file, without the line break
        bool isKey = false;         // "name=value" with a name
        std::string key;            // trimmed, as spelled in the file
        std::string value;          // trimmed
        std::size_t valueStart = 0; // where the value begins in `raw`
        int number = 0;             // in the loaded text; 0 for a line written since
    };
    struct Block {
        bool hasHeader = false; // false only for the lines before the first section
        std::string name;       // trimmed, as spelled in the file
        std::string header;     // the header line as in the file
        std::vector<Line> lines;
    };

    const Line* FindKey(std::string_view section, std::string_view key) const;
    Line* FindKey(std::string_view section, std::string_view key);
    const Block* FirstBlock(std::string_view section) const;
    Block* FirstBlock(std::string_view section);

    std::vector<Block> m_blocks = std::vector<Block>(1); // [0]: lines before any section
    std::string m_fileName;
    bool m_fileFound = false;
    bool m_loadFailed = false;
    bool m_byteOrderMark = false;
    std::string m_lineBreak = "\n";
    std::optional<std::filesystem::perms> m_newFilePermissions;
};

} // namespace horalis
