#include "protector/FirefoxSessionReader.h"

#include "platform/ProcessFiles.h"
#include "protector/FirefoxSessionFile.h"

namespace horalis {

FirefoxSessionReader::FirefoxSessionReader()
    : SessionFileReader(BrowserFamily::Firefox, FirefoxSessionFile::MaxFileSize) {}

std::vector<std::string> FirefoxSessionReader::SessionFilesOf(long pid) const {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const auto& open : platform::OpenFilesOfProcess(pid)) {
        const fs::path path(open);
        if (path.filename() != ".parentlock")
            continue;
        const auto file = path.parent_path() / "sessionstore-backups" / "recovery.jsonlz4";
        std::error_code code;
        if (fs::is_regular_file(file, code))
            files.push_back(file.string());
    }
    return files;
}

bool FirefoxSessionReader::ParseFile(std::string_view bytes, std::vector<SessionWindow>& windows,
                                     std::string* error) const {
    return FirefoxSessionFile::Parse(bytes, windows, error);
}

} // namespace horalis
