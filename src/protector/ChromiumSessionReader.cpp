#include "protector/ChromiumSessionReader.h"

#include "protector/ChromiumSessionFile.h"

#include <filesystem>
#include <set>

namespace horalis {

ChromiumSessionReader::ChromiumSessionReader()
    : SessionFileReader(BrowserFamily::Chromium, ChromiumSessionFile::MaxFileSize) {}

std::vector<std::string>
ChromiumSessionReader::ProfileFolders(const std::vector<std::string>& openFiles) const {
    namespace fs = std::filesystem;
    std::set<std::string> folders;
    for (const auto& open : openFiles) {
        const fs::path path(open);
        if (path.filename() == "History")
            folders.insert(path.parent_path().string());
    }
    return {folders.begin(), folders.end()};
}

std::string ChromiumSessionReader::SessionFileIn(const std::string& profileFolder) const {
    // The newest one: the browser starts a new file now and then.
    namespace fs = std::filesystem;
    std::error_code code;
    fs::path newest;
    fs::file_time_type newestTime{};
    for (fs::directory_iterator it(fs::path(profileFolder) / "Sessions", code), end;
         !code && it != end; it.increment(code)) {
        if (it->path().filename().string().rfind("Session_", 0) != 0)
            continue;
        std::error_code timeCode;
        const auto time = it->last_write_time(timeCode);
        if (!timeCode && (newest.empty() || time > newestTime)) {
            newest = it->path();
            newestTime = time;
        }
    }
    return newest.string();
}

bool ChromiumSessionReader::ParseFile(std::string_view bytes, std::vector<SessionWindow>& windows,
                                      std::string* error) const {
    return ChromiumSessionFile::Parse(bytes, windows, error);
}

} // namespace horalis
