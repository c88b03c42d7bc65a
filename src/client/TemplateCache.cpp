/*
 * Keeps template streams as owner-only files in one folder, one file per kind and normalised name.
 * Prepare creates the folder and restricts it. Store checks the name and size, writes the file,
 * then trims the folder to the newest MaxEntries files. Find reads a file back and parses it into
 * a TTimeTemplate. It reports the file's write time, converted to system clock, as the fetch time.
 * Any read, parse or time error gives no entry.
 */
#include "client/TemplateCache.h"

#include "core/ByteStream.h"
#include "core/FileUtils.h"
#include "core/TextCipher.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace horalis {
namespace fs = std::filesystem;

namespace {

constexpr const char* EntryExtension = ".hrl";

// The file clock may differ from system_clock. The time is shifted by the difference between the
// two clocks' current readings, so the result carries the small gap between the two now() calls.
std::chrono::system_clock::time_point ToSystemTime(fs::file_time_type time) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        time - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
}

} // namespace

TemplateCache::TemplateCache(std::string folder) : m_folder(std::move(folder)) {}

std::string TemplateCache::NormalisedName(const std::string& name) {
    // Only spaces and tabs are trimmed. An all-blank name gives "", which Store and Find reject.
    // For example, "  jo smith\t" gives "JO SMITH".
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = name.find_last_not_of(" \t");
    std::string result = name.substr(first, last - first + 1);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::string TemplateCache::EntryFile(Kind kind, const std::string& name) const {
    // The prefix keeps user and PC entries with the same name apart. The hex digest keeps any path
    // character of the name out of the file name, e.g. "user-" plus 40 hex digits plus ".hrl".
    return (fs::path(m_folder) / ((kind == Kind::User ? "user-" : "pc-") +
                                  SHA1Hex(NormalisedName(name)) + EntryExtension))
        .string();
}

bool TemplateCache::Prepare(std::string* error) {
    std::error_code code;
    // The error from create_directories is not checked on its own. is_directory decides, so an
    // existing folder passes.
    fs::create_directories(m_folder, code);
    if (!fs::is_directory(m_folder, code)) {
        if (error)
            *error = "cannot create " + m_folder + (code ? ": " + code.message() : "");
        return false;
    }
    // What a user could write here would be enforced on the next offline logon.
    if (!platform::FileSystem().TakeOwnership(m_folder)) {
        if (error)
            *error = "cannot take ownership of " + m_folder;
        return false;
    }
    if (!platform::FileSystem().MakePrivate(m_folder)) {
        if (error)
            *error = "cannot restrict " + m_folder;
        return false;
    }
    return true;
}

bool TemplateCache::Store(Kind kind, const std::string& name, const std::string& stream,
                          std::string* error) {
    if (NormalisedName(name).empty()) {
        if (error)
            *error = "no name to keep the template under";
        return false;
    }
    if (stream.size() > MaxEntrySize) {
        if (error)
            *error = "the template is larger than " + std::to_string(MaxEntrySize) + " bytes";
        return false;
    }
    // The file is written with owner read and write permissions only.
    if (!WriteFileAtomically(EntryFile(kind, name), stream, error,
                             fs::perms::owner_read | fs::perms::owner_write))
        return false;
    // Runs after every successful store. The new file has the newest write time, so the folder
    // shrinks back to MaxEntries around it.
    Trim();
    return true;
}

bool TemplateCache::Erase(Kind kind, const std::string& name) {
    std::error_code code;
    fs::remove(EntryFile(kind, name), code);
    // Success is judged by absence, so erasing a name that was never stored also returns true.
    return !fs::exists(EntryFile(kind, name), code);
}

std::optional<TemplateCache::Entry> TemplateCache::Find(Kind kind, const std::string& name) const {
    if (NormalisedName(name).empty())
        return std::nullopt;
    const std::string file = EntryFile(kind, name);
    std::string stream;
    // The read is bounded by MaxEntrySize, the same limit that Store enforces.
    if (!ReadWholeFile(file, stream, MaxEntrySize))
        return std::nullopt;
    Entry entry;
    // A stream that fails to load and one that throws while loading both give no entry.
    try {
        ByteReader reader(stream);
        if (!entry.tmpl.LoadFromStream(reader))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::error_code code;
    const auto written = fs::last_write_time(file, code);
    if (code)
        return std::nullopt;
    entry.fetched = ToSystemTime(written);
    return entry;
}

void TemplateCache::Trim() const {
    struct File {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<File> files;
    std::error_code code;
    // If the folder cannot be listed, the iterator is empty and nothing is removed. Files whose
    // time cannot be read are never candidates for removal.
    for (const auto& item : fs::directory_iterator(m_folder, code)) {
        if (item.path().extension() != EntryExtension)
            continue;
        std::error_code timeCode;
        const auto written = item.last_write_time(timeCode);
        if (!timeCode)
            files.push_back({item.path(), written});
    }
    if (files.size() <= MaxEntries)
        return;
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.written < b.written; });
    // Removes the oldest files beyond the limit; e.g. with 260 files, indices 0 to 3 go and 256
    // remain.
    for (std::size_t i = 0; i + MaxEntries < files.size(); ++i)
        fs::remove(files[i].path, code);
}

} // namespace horalis
