#include "platform/linux/ProcessLiveness.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace horalis::platform {

bool ProcessAlive(long pid) {
    // waitpid(0) or waitpid(-1) would collect any child of ours.
    if (pid <= 0)
        return false;
    int status = 0;
    const pid_t collected = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (collected == static_cast<pid_t>(pid))
        return false;
    if (collected == 0)
        return true;
    // Not a child of ours: it exists while a signal could reach it.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("State:", 0) == 0)
            return line.find('Z') == std::string::npos;
    }
    // No status to read: it ended meanwhile, or /proc hides other users'
    // processes from us (hidepid); the signal check tells which.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace horalis::platform
