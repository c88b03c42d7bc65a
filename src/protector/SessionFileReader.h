#pragma once

#include "protector/AddressReader.h"
#include "protector/SessionWindow.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// The common part of the readers that learn addresses from the session file
// a browser keeps of its open windows: finding the file through the
// process that owns a window, reading it again only when it changed, and
// pairing its windows with the desktop's.
class SessionFileReader : public IAddressReader {
public:
    void ReadAddresses(std::vector<BrowserWindow>& windows, const Log& verbose) override;

    // What the session files of the profiles that browser process `pid`
    // holds open say about its windows (none when it holds no profile or
    // its files cannot be read). For whoever looks at processes rather than
    // windows.
    std::vector<SessionWindow> WindowsOfProcess(long pid, const Log& verbose);

    // The folders of the session files the last ReadAddresses read, sorted:
    // watching them tells when a browser has written something new.
    const std::vector<std::string>& WatchedFolders() const { return m_readFolders; }

protected:
    SessionFileReader(BrowserFamily family, std::size_t maxFileSize);

    // The profile folders among the files a browser process holds open.
    virtual std::vector<std::string>
    ProfileFolders(const std::vector<std::string>& openFiles) const = 0;
    // The session file of a profile folder as it is now; "" when none.
    virtual std::string SessionFileIn(const std::string& profileFolder) const = 0;
    virtual bool ParseFile(std::string_view bytes, std::vector<SessionWindow>& windows,
                           std::string* error) const = 0;

private:
    struct Parsed {
        std::filesystem::file_time_type time;
        std::uintmax_t size = 0;
        bool ok = false;
        std::vector<SessionWindow> windows;
    };
    const Parsed& Read(const std::string& file, const Log& verbose);
    const std::vector<std::string>& ProfilesOf(long pid);

    BrowserFamily m_family;
    std::size_t m_maxFileSize;
    std::map<std::string, Parsed> m_cache;
    // A process keeps its profiles: its open files are looked through once.
    std::map<long, std::vector<std::string>> m_profiles;
    const std::vector<std::string> m_noProfiles;
    std::vector<std::string> m_readFolders;
};

} // namespace horalis
