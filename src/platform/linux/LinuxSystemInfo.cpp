/*
 * Answers the system's display name and error texts. The name comes from PRETTY_NAME in
 * /etc/os-release, else from uname, else a fixed word; an error text pairs the system's message
 * with the code in hex.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace horalis::platform {

std::string LinuxSystemInfo::OSDisplayName() const {
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string name = line.substr(12);
            // Quotes are removed only as a matching pair, so PRETTY_NAME="Debian" gives Debian
            // while an unquoted value stays as written.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            return name;
        }
    }
    utsname info{};
    if (uname(&info) == 0)
        return std::string(info.sysname) + ' ' + info.release;
    return "Linux";
}

std::string LinuxSystemInfo::LastErrorText(int code) const {
    char buffer[767] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    char suffix[32];
    // Code 13, for example, gives the suffix " ($d)".
    std::snprintf(suffix, sizeof suffix, " ($%x)", static_cast<unsigned>(code));
    return std::string(message) + suffix;
}

int LinuxSystemInfo::LastErrorCode() const {
    return errno;
}

} // namespace horalis::platform
