#include "protector/ChromiumSessionReader.h"

#include "platform/ProcessFiles.h"
#include "protector/ChromiumSessionFile.h"

#include <set>

namespace horalis {

ChromiumSessionReader::ChromiumSessionReader()
    : SessionFileReader(BrowserFamily::Chromium, ChromiumSessionFile::MaxFileSize) {}

std::vector<std::string> ChromiumSessionReader::SessionFilesOf(long pid) const {
    namespace fs = std::filesystem;
    std::set<fs::path> profiles;
    for (const auto& open : platform::OpenFilesOfProcess(pid)) {
        const fs::path path(open);
        if (path.filename() == "History")
            profiles.insert(path.parent_path());
    }
    std::vector<std::string> files;
    for (const auto& profile : profiles) {
        std::error_code code;
        fs::path newest;
        fs::file_time_type newestTime{};
        for (fs::directory_iterator it(profile / "Sessions", code), end; !code && it != end;
             it.increment(code)) {
            if (it->path().filename().string().rfind("Session_", 0) != 0)
                continue;
            std::error_code timeCode;
            const auto time = it->last_write_time(timeCode);
            if (!timeCode && (newest.empty() || time > newestTime)) {
                newest = it->path();
                newestTime = time;
            }
        }
        if (!newest.empty())
            files.push_back(newest.string());
    }
    return files;
}

bool ChromiumSessionReader::ParseFile(std::string_view bytes, std::vector<SessionWindow>& windows,
                                      std::string* error) const {
    return ChromiumSessionFile::Parse(bytes, windows, error);
}

} // namespace horalis
