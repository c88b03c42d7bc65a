#include "protector/FirefoxSessionReader.h"

#include "protector/FirefoxSessionFile.h"

#include <filesystem>

namespace horalis {

FirefoxSessionReader::FirefoxSessionReader()
    : SessionFileReader(BrowserFamily::Firefox, FirefoxSessionFile::MaxFileSize) {}

std::vector<std::string>
FirefoxSessionReader::ProfileFolders(const std::vector<std::string>& openFiles) const {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    for (const auto& open : openFiles) {
        const fs::path path(open);
        // The lock's name on Unix-like systems, then on Windows.
        if (path.filename() == ".parentlock" || path.filename() == "parent.lock")
            folders.push_back(path.parent_path().string());
    }
    return folders;
}

std::string FirefoxSessionReader::SessionFileIn(const std::string& profileFolder) const {
    namespace fs = std::filesystem;
    const auto file = fs::path(profileFolder) / "sessionstore-backups" / "recovery.jsonlz4";
    std::error_code code;
    return fs::is_regular_file(file, code) ? file.string() : std::string();
}

bool FirefoxSessionReader::ParseFile(std::string_view bytes, std::vector<SessionWindow>& windows,
                                     std::string* error) const {
    return FirefoxSessionFile::Parse(bytes, windows, error);
}

} // namespace horalis
