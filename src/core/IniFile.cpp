/*
 * Keeps a settings file as blocks of lines: block 0 holds the lines before any header, and each
 * later block holds one header and its lines. Every line keeps its raw text, so ToText rebuilds
 * the file as read. LoadFromText parses once, marking "name=value" lines with their trimmed key
 * and value and where the value starts. Reads search the blocks by case-insensitive name, and
 * writes edit a line's raw text in place or insert a new line or block. LoadFromFile records a
 * failed read, and SaveToFile then refuses to replace that file, handing every other save to
 * WriteFileAtomically.
 */
#include "core/IniFile.h"

#include "core/FileUtils.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// Stripped on load, remembered in m_byteOrderMark and written back first by ToText, so it never
// becomes part of a name.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Like the white space trimmed by the other readers of these files: every byte up
// to and including the space.
bool IsBlank(char c) {
    // The cast matters: where char is signed, bytes of 0x80 and above are negative and would
    // otherwise count as blank.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Only A to Z change, so bytes outside them match only exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool IsValidSectionName(std::string_view name) {
    return !name.empty() && !HasLineBreak(name);
}

// A key name that reads back as the same key: anything else would turn the
// line into a comment, a section header or another key.
bool IsValidKeyName(std::string_view name) {
    return !name.empty() && !HasLineBreak(name) && name.find('=') == std::string_view::npos &&
           name.front() != '[' && name.front() != ';' && name.front() != '#';
}

// Line breaks become spaces rather than vanishing, so "a\r\nb " is stored as "a  b".
std::string CleanValue(std::string_view value) {
    std::string text(value);
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return std::string(Trim(text));
}

// Any byte that is not a hex digit gets a value no base accepts, so ParseInteger rejects it.
int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 99;
}

// Takes an optional sign, then "$" or "0x"/"0X" for hexadecimal, then at least one digit and
// nothing else: "-$1F" gives -31, while "", "+", "0x" and "1 " give nullopt.
std::optional<int> ParseInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return std::nullopt;
    // The magnitude may reach one past the int maximum, which "-2147483648" needs; checking after
    // every digit keeps it far below the int64 limit.
    const std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // A positive magnitude of exactly the limit, "2147483648", is rejected here.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

IniFile::IniFile(const std::string& fileName) {
    LoadFromFile(fileName);
}

// Loading empty text first clears the content and the failure flag, so each return below leaves
// either the file's content or nothing.
bool IniFile::LoadFromFile(const std::string& fileName, std::string* error) {
    LoadFromText("");
    m_fileName = fileName;
    m_fileFound = false;
    std::error_code ec;
    const auto status = fs::status(fileName, ec);
    // A missing file is not an error: the content stays empty, FileFound() stays false, and a
    // later save creates the file.
    if (status.type() == fs::file_type::not_found)
        return true;
    m_fileFound = true;
    std::string content;
    // A folder or other non-regular entry, or a status that could not be read, sets m_loadFailed,
    // which stops SaveToFile replacing it.
    if (ec || !fs::is_regular_file(status)) {
        m_loadFailed = true;
        if (error != nullptr)
            *error = "cannot read " + fileName + (ec ? ": " + ec.message() : ": not a file");
        return false;
    }
    if (!ReadWholeFile(fileName, content, MaxFileSize, error)) {
        m_loadFailed = true;
        return false;
    }
    LoadFromText(content);
    return true;
}

void IniFile::LoadFromText(std::string_view text) {
    m_blocks.clear();
    m_blocks.emplace_back();
    m_loadFailed = false;
    m_byteOrderMark = text.substr(0, ByteOrderMark.size()) == ByteOrderMark;
    if (m_byteOrderMark)
        text.remove_prefix(ByteOrderMark.size());
    // The first line's break sets the style for saving; text with no LF keeps whatever m_lineBreak
    // held before.
    const auto firstBreak = text.find('\n');
    if (firstBreak != std::string_view::npos)
        m_lineBreak = (firstBreak > 0 && text[firstBreak - 1] == '\r') ? "\r\n" : "\n";

    // Counts every line, headers included, so numbers match what an editor shows.
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Every CR before the LF, not just one: a CR left at the end would be
        // saved as "\r\n" and the saved text would change on every save.
        while (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);

        const auto trimmed = Trim(raw);
        // A header needs only brackets at the trimmed ends; its raw line is kept so ToText writes
        // it back as spelled.
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            Block block;
            block.hasHeader = true;
            block.name = std::string(Trim(trimmed.substr(1, trimmed.size() - 2)));
            block.header = std::string(raw);
            m_blocks.push_back(std::move(block));
            continue;
        }
        Line line;
        line.raw = std::string(raw);
        line.number = number;
        // Comments are recognised on the trimmed line, so an indented ';' still comments. A line
        // such as "=x" has an empty key and stays a non-key line, which BrokenLines reports.
        const bool comment = !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
        const auto equals = raw.find('=');
        if (!comment && equals != std::string_view::npos) {
            const auto key = Trim(raw.substr(0, equals));
            if (!key.empty()) {
                line.isKey = true;
                line.key = std::string(key);
                // valueStart skips the blanks after '=' so a rewrite keeps them: for "Port = 80"
                // it is 7, and writing 81 gives "Port = 81".
                line.valueStart = equals + 1;
                while (line.valueStart < raw.size() && IsBlank(raw[line.valueStart]))
                    ++line.valueStart;
                line.value = std::string(Trim(raw.substr(equals + 1)));
            }
        }
        m_blocks.back().lines.push_back(std::move(line));
    }
}

// Every line, the last included, is followed by m_lineBreak, so a file lacking a final line break
// gains one on save.
std::string IniFile::ToText() const {
    std::string text;
    if (m_byteOrderMark)
        text += ByteOrderMark;
    for (const auto& block : m_blocks) {
        if (block.hasHeader)
            text += block.header + m_lineBreak;
        for (const auto& line : block.lines)
            text += line.raw + m_lineBreak;
    }
    return text;
}

bool IniFile::UpdateFile(std::string* error) const {
    return SaveToFile(m_fileName, error);
}

bool IniFile::SaveToFile(const std::string& fileName, std::string* error) const {
    if (fileName.empty()) {
        if (error != nullptr)
            *error = "no settings file name";
        return false;
    }
    // Only the file that failed to load is protected; saving under another name goes ahead.
    if (m_loadFailed && fileName == m_fileName) {
        if (error != nullptr)
            *error = "not replacing " + fileName + ", which could not be read";
        return false;
    }
    return WriteFileAtomically(fileName, ToText(), error, m_newFilePermissions);
}

// Searches every block with the section's name, not just the first, so a key under a repeated
// header is still found; the first match in file order wins.
const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const {
    section = Trim(section);
    key = Trim(key);
    for (const auto& block : m_blocks) {
        if (!block.hasHeader || !SameName(block.name, section))
            continue;
        for (const auto& line : block.lines)
            if (line.isKey && SameName(line.key, key))
                return &line;
    }
    return nullptr;
}

// Shares the const search; the object is non-const here, so the line found may be changed.
IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) {
    return const_cast<Line*>(std::as_const(*this).FindKey(section, key));
}

const IniFile::Block* IniFile::FirstBlock(std::string_view section) const {
    section = Trim(section);
    for (const auto& block : m_blocks)
        if (block.hasHeader && SameName(block.name, section))
            return &block;
    return nullptr;
}

IniFile::Block* IniFile::FirstBlock(std::string_view section) {
    return const_cast<Block*>(std::as_const(*this).FirstBlock(section));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const Line* line = FindKey(section, key);
    return line != nullptr ? line->value : std::string(defaultValue);
}

// A key added by WriteString has number 0, so it gives 0 like a missing key.
int IniFile::LineOf(std::string_view section, std::string_view key) const {
    const Line* line = FindKey(section, key);
    return line == nullptr ? 0 : line->number;
}

std::vector<IniFile::BrokenLine> IniFile::BrokenLines() const {
    std::vector<BrokenLine> broken;
    for (const auto& block : m_blocks) {
        for (const auto& line : block.lines) {
            const auto trimmed = Trim(line.raw);
            // number 0 skips lines added since loading, including the blank separators WriteString
            // inserts; headers never appear here as they are not lines.
            if (line.number == 0 || line.isKey || trimmed.empty() || trimmed.front() == ';' ||
                trimmed.front() == '#')
                continue;
            broken.push_back({line.number, std::string(trimmed)});
        }
    }
    return broken;
}

std::optional<int> IniFile::IntegerValue(std::string_view text) {
    return ParseInteger(text);
}

// Numbers are tried first, so "2" and "0x1" are true and "0" false; "TRUE" matches too, as
// SameName ignores case.
std::optional<bool> IniFile::BoolValue(std::string_view text) {
    if (const auto number = ParseInteger(text))
        return *number != 0;
    if (SameName(text, "true"))
        return true;
    if (SameName(text, "false"))
        return false;
    return std::nullopt;
}

// Runs of separators give no empty entries: "a,,b" gives {"a", "b"}, and an empty text an empty
// list.
std::vector<std::string> IniFile::ListValue(std::string_view text) {
    std::vector<std::string> entries;
    std::string entry;
    for (const char c : text) {
        if (c == ',' || IsBlank(c)) {
            if (!entry.empty())
                entries.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty())
        entries.push_back(std::move(entry));
    return entries;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const Line* line = FindKey(section, key);
    // A missing key and a value that does not parse both give the default.
    return line == nullptr ? defaultValue : IntegerValue(line->value).value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const Line* line = FindKey(section, key);
    return line == nullptr ? defaultValue : BoolValue(line->value).value_or(defaultValue);
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    if (!IsValidSectionName(section) || !IsValidKeyName(key))
        return false;
    const std::string cleanValue = CleanValue(value);

    if (Line* line = FindKey(section, key)) {
        // Keeps everything up to valueStart, so the key's spelling and the spacing around '='
        // survive; the line's number stays, so LineOf still points at its loaded line.
        line->raw = line->raw.substr(0, line->valueStart) + cleanValue;
        line->value = cleanValue;
        return true;
    }

    Line line;
    line.raw = std::string(key) + "=" + cleanValue;
    line.isKey = true;
    line.key = std::string(key);
    line.valueStart = key.size() + 1;
    line.value = cleanValue;

    // A new key goes into the first block of its section, even when the section appears more than
    // once.
    Block* block = FirstBlock(section);
    if (block == nullptr) {
        // Keep sections apart by a blank line, as people write them.
        auto& last = m_blocks.back();
        // Looks at the last line of the last block, or its header when it has no lines; an empty
        // block 0 gives empty text, so a new file starts with the header and no blank line.
        const std::string_view lastText =
            !last.lines.empty() ? std::string_view(last.lines.back().raw)
                                : (last.hasHeader ? std::string_view(last.header) : "");
        if (!Trim(lastText).empty())
            last.lines.push_back(Line{});
        Block added;
        added.hasHeader = true;
        added.name = std::string(section);
        added.header = "[" + added.name + "]";
        m_blocks.push_back(std::move(added));
        // Taken after push_back, so growing m_blocks cannot leave it pointing at moved storage.
        block = &m_blocks.back();
    }
    // After the section's last non-blank line, so blank lines that separate
    // it from the next section stay below the new key.
    auto position = block->lines.end();
    // For lines "a=1", "", "" the position moves back to index 1, and the key lands right after
    // "a=1".
    while (position != block->lines.begin() && Trim(std::prev(position)->raw).empty())
        --position;
    block->lines.insert(position, std::move(line));
    return true;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) const {
    return FirstBlock(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindKey(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& block : m_blocks) {
        if (!block.hasHeader)
            continue;
        // Duplicates are found by a linear scan of the names already taken, compared without case.
        const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return SameName(name, block.name);
        });
        if (!seen)
            names.push_back(block.name);
    }
    return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : ReadSectionValues(section))
        keys.push_back(key);
    return keys;
}

// Collects keys from every block with the name; for a repeated key only its first value is kept,
// matching what ReadString returns.
std::vector<std::pair<std::string, std::string>>
IniFile::ReadSectionValues(std::string_view section) const {
    section = Trim(section);
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& block : m_blocks) {
        if (!block.hasHeader || !SameName(block.name, section))
            continue;
        for (const auto& line : block.lines) {
            if (!line.isKey)
                continue;
            const bool seen = std::any_of(values.begin(), values.end(), [&](const auto& entry) {
                return SameName(entry.first, line.key);
            });
            if (!seen)
                values.emplace_back(line.key, line.value);
        }
    }
    return values;
}

void IniFile::EraseSection(std::string_view section) {
    section = Trim(section);
    // Block 0 has no header and is never removed; blank separator lines above an erased section
    // stay in the block before it.
    std::erase_if(m_blocks, [&](const Block& block) {
        return block.hasHeader && SameName(block.name, section);
    });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    for (auto& block : m_blocks) {
        if (!block.hasHeader || !SameName(block.name, section))
            continue;
        // Comments and other non-key lines of the section remain.
        std::erase_if(block.lines,
                      [&](const Line& line) { return line.isKey && SameName(line.key, key); });
    }
}

} // namespace horalis
