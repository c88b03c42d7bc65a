/*
 * Controls services on the local machine: status, stop, custom codes, install, uninstall and
 * start, plus helpers for file permissions, group lookup and a firewall check. Where systemd runs,
 * status, stop and start go through systemctl. Without it, status comes from the service's control
 * socket (AskControlSocket) and from whether a unit file exists, and stop goes through that
 * socket. Install writes the unit text atomically, then runs daemon-reload and enable. Uninstall
 * refuses units that only the package installed, then disables, removes the file and reloads.
 * Every method that takes a machine name turns down any name that is not local.
 */
#include "platform/linux/LinuxServiceControl.h"

#include "core/FileUtils.h"
#include "platform/linux/ProcessLiveness.h"
#include "platform/linux/ServiceRuntime.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace horalis::platform {
namespace fs = std::filesystem;
using namespace service_runtime;

namespace {

// A word of a unit's command line: quoted, with the characters that systemd
// would expand ("%" specifiers, "$" variables) escaped.
std::string QuoteForUnit(const std::string& word) {
    // Each character is copied after its escape. For example, the word a"b%c becomes "a\"b%%c",
    // because the quote gets a backslash and the percent sign is doubled.
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        if (c == '$')
            quoted += '$';
        // A line break would end the ExecStart= line early, so it becomes a space and the command
        // stays on one unit line.
        if (c == '\n' || c == '\r')
            c = ' ';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FirstLine(const std::string& text) {
    // When there is no newline, find returns npos, so substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

bool AccountExists(const std::string& name, bool user) {
    // The flag picks the password database for users or the group database for groups; the entry
    // found is only tested for existence.
    return user ? ::getpwnam(name.c_str()) != nullptr : ::getgrnam(name.c_str()) != nullptr;
}

} // namespace

int LinuxServiceControl::GetServiceStatus(const std::string& machineName,
                                          const std::string& serviceName) const {
    // Other PCs are reached over SSH by the console, not through this call.
    if (!IsLocalMachine(machineName) || !IsValidServiceName(serviceName))
        return ServiceManagerUnreachable;
    // systemctl show prints one Name=value line per requested property, for example
    // "ActiveState=active".
    if (SystemdRuns()) {
        std::string output;
        if (!RunProgram({"systemctl", "show", "--property=LoadState,ActiveState", "--",
                         serviceName + ".service"},
                        &output))
            return ServiceManagerUnreachable;
        std::istringstream lines(output);
        std::string line, load, active;
        while (std::getline(lines, line)) {
            // rfind at position 0 tests for a prefix. The counts 10 and 12 are the lengths of
            // "LoadState=" and "ActiveState=".
            if (line.rfind("LoadState=", 0) == 0)
                load = line.substr(10);
            else if (line.rfind("ActiveState=", 0) == 0)
                active = line.substr(12);
        }
        // An empty LoadState means systemctl printed no such line, and this is treated like
        // "not-found".
        if (load.empty() || load == "not-found")
            return ServiceNotInstalled;
        // "deactivating" still counts as running, because the process has not ended yet.
        if (active == "active" || active == "reloading" || active == "deactivating")
            return ServiceRunning;
        if (active == "activating")
            return ServiceStartPending;
        return ServiceStopped;
    }
    // Without systemd, only a live socket can report a running or starting service. Any other
    // answer, or none at all, falls through to the unit-file check.
    std::string answer;
    if (AskControlSocket(serviceName, "STATUS", answer)) {
        if (answer == "RUNNING")
            return ServiceRunning;
        if (answer == "STARTING")
            return ServiceStartPending;
    }
    std::error_code error;
    // The filesystem error is ignored, so a path that cannot be checked counts as absent.
    const bool installed =
        fs::exists(UnitFile(serviceName), error) || !PackagedUnitFile(serviceName).empty();
    return installed ? ServiceStopped : ServiceNotInstalled;
}

bool LinuxServiceControl::SendServiceControl(const std::string& machineName,
                                             const std::string& serviceName, int code) const {
    if (!IsLocalMachine(machineName) || !IsValidServiceName(serviceName))
        return false;
    std::string answer;
    // The code travels as decimal text, for example "CONTROL 7". The host answers OK only for
    // codes 0 to 255 that its control handler accepts.
    return AskControlSocket(serviceName, "CONTROL " + std::to_string(code), answer) &&
           answer == "OK";
}

bool LinuxServiceControl::StopService(const std::string& machineName,
                                      const std::string& serviceName) const {
    if (!IsLocalMachine(machineName) || !IsValidServiceName(serviceName))
        return false;
    // --no-block makes systemctl return once the job is queued, without waiting for the service to
    // stop.
    if (SystemdRuns())
        return RunProgram({"systemctl", "stop", "--no-block", "--", serviceName + ".service"});
    std::string answer;
    // The service's host honours STOP only from root or from its own user; any other sender gets
    // "DENIED", and this call then returns false.
    return AskControlSocket(serviceName, "STOP", answer) && answer == "OK";
}

bool LinuxServiceControl::AddFirewallException(const std::string& programPath,
                                               const std::string& ruleName,
                                               std::string* reason) const {
    (void)programPath;
    (void)ruleName;
    // firewalld and ufw open ports, not programs; an administrator who runs
    // one must open the port there.
    std::ifstream pidFile("/run/firewalld/firewalld.pid");
    // If the pid file is missing or unreadable, the extraction fails and firewalld is taken as not
    // running.
    long pid = 0;
    if (pidFile >> pid && ProcessAlive(pid)) {
        if (reason != nullptr)
            *reason = "firewalld is running; it cannot allow a program, open the port in it";
        return false;
    }
    std::ifstream ufw("/etc/ufw/ufw.conf");
    std::string line;
    while (std::getline(ufw, line)) {
        // The 8 skips "ENABLED=", so "yes" may appear anywhere after the prefix, as in
        // ENABLED=yes.
        if (line.rfind("ENABLED=", 0) == 0 && line.find("yes", 8) != std::string::npos) {
            if (reason != nullptr)
                *reason = "ufw is enabled; it cannot allow a program, open the port in it";
            return false;
        }
    }
    // True here means neither firewall was found active; no rule is written anywhere.
    return true;
}

bool LinuxServiceControl::GrantEveryoneAccess(const std::string& path, bool othersMayWrite) const {
    // Never through a symbolic link: someone who may write the folder could
    // otherwise point us at a file of theirs choosing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    // Worked example: a 0600 file becomes 0644, or 0666 when othersMayWrite is set. A 0700
    // directory becomes 0755. Group and other write bits are cleared on everything except a
    // regular file that others may write.
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        mode_t mode = info.st_mode & 07777;
        mode |= S_IRUSR | S_IRGRP | S_IROTH;
        if (S_ISDIR(info.st_mode))
            mode |= S_IXUSR | S_IXGRP | S_IXOTH;
        if (othersMayWrite && S_ISREG(info.st_mode))
            mode |= S_IWUSR | S_IWGRP | S_IWOTH;
        else
            mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
        // fchmod is skipped when the mode already matches, so a file we do not own but whose mode
        // is already right still succeeds.
        ok = (mode == (info.st_mode & 07777)) || ::fchmod(fd, mode) == 0;
    }
    ::close(fd);
    return ok;
}

long LinuxServiceControl::GroupId(const std::string& groupName) const {
    if (groupName.empty())
        return -1;
    group entry{};
    group* found = nullptr;
    // getgrnam_r returns ERANGE while the buffer is too small. The buffer doubles from 16 KiB, and
    // the last attempt is made at 4 MiB (1 << 22).
    std::vector<char> buffer(16384);
    while (::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) ==
               ERANGE &&
           buffer.size() < (1u << 22))
        buffer.resize(buffer.size() * 2);
    // Both "no such group" and any lookup error give -1, which GrantGroupAccess rejects.
    return found != nullptr ? static_cast<long>(found->gr_gid) : -1;
}

bool LinuxServiceControl::GrantGroupAccess(const std::string& path, long groupId) const {
    if (groupId < 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    // Only regular files are accepted; a directory or device fails here.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Owner first: whoever owned it before could otherwise change the mode back.
    if (ok && (info.st_uid != ::geteuid() || info.st_gid != static_cast<gid_t>(groupId)))
        ok = ::fchown(fd, ::geteuid(), static_cast<gid_t>(groupId)) == 0;
    // The result is always 0660: read and write for the owner (us) and the group, nothing for
    // others.
    const mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP;
    if (ok && (info.st_mode & 07777) != mode)
        ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

std::string LinuxServiceControl::UnitText(const ServiceDefinition& definition) {
    // The command is built once and reused for every ExecStart= line.
    std::string command = QuoteForUnit(definition.executable);
    for (const auto& argument : definition.arguments)
        command += " " + QuoteForUnit(argument);
    std::istringstream lines(definition.unitTemplate);
    std::string line, text;
    bool replaced = false;
    while (std::getline(lines, line)) {
        // The packaged unit runs the server as its own account, which only the
        // package creates; installed without it, the service runs as root.
        const bool accountLine = line.rfind("User=", 0) == 0 || line.rfind("Group=", 0) == 0;
        // The first letter tells "User=" from "Group=". A line naming an account that does not
        // exist on this system is dropped from the unit.
        if (accountLine && !AccountExists(line.substr(line.find('=') + 1), line[0] == 'U'))
            continue;
        // Every ExecStart= line is replaced, not just the first.
        if (line.rfind("ExecStart=", 0) == 0) {
            line = "ExecStart=" + command;
            replaced = true;
        }
        text += line + "\n";
    }
    // A template without ExecStart= gets a [Service] section appended, so the unit always has a
    // start command.
    if (!replaced)
        text += "\n[Service]\nExecStart=" + command + "\n";
    return text;
}

bool LinuxServiceControl::InstallService(const ServiceDefinition& definition,
                                         std::string* error) const {
    if (!IsValidServiceName(definition.name)) {
        if (error != nullptr)
            *error = "Invalid service name";
        return false;
    }
    // The unit file gets mode 0644: readable by everyone, writable only by its owner.
    if (!WriteFileAtomically(UnitFile(definition.name), UnitText(definition), error,
                             fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read))
        return false;
    // Without systemd, the written file alone is what GetServiceStatus later takes as "installed".
    if (SystemdRuns()) {
        if (!RunProgram({"systemctl", "daemon-reload"}, nullptr, error))
            return false;
        return RunProgram({"systemctl", "enable", "--", definition.name + ".service"}, nullptr,
                          error);
    }
    return true;
}

bool LinuxServiceControl::UninstallService(const std::string& serviceName,
                                           std::string* error) const {
    if (!IsValidServiceName(serviceName)) {
        if (error != nullptr)
            *error = "Invalid service name";
        return false;
    }
    std::error_code existsError;
    // Only the package's own unit exists, so removing ours would change nothing.
    if (!fs::exists(UnitFile(serviceName), existsError) && !PackagedUnitFile(serviceName).empty()) {
        if (error != nullptr)
            *error = serviceName + " was installed by its package; remove the package instead";
        return false;
    }
    if (SystemdRuns())
        RunProgram({"systemctl", "disable", "--", serviceName + ".service"});
    std::error_code removeError;
    // fs::remove returns false without an error when the file is already gone, so a missing unit
    // file is not a failure.
    if (!fs::remove(UnitFile(serviceName), removeError) && removeError) {
        if (error != nullptr)
            *error = removeError.message();
        return false;
    }
    if (SystemdRuns())
        RunProgram({"systemctl", "daemon-reload"});
    return true;
}

bool LinuxServiceControl::StartService(const std::string& serviceName, std::string* error) const {
    if (!IsValidServiceName(serviceName)) {
        if (error != nullptr)
            *error = "Invalid service name";
        return false;
    }
    if (!SystemdRuns()) {
        if (error != nullptr)
            *error = "systemd is not running on this system; start " + serviceName +
                     " from the supervisor in use";
        return false;
    }
    std::string output;
    if (!RunProgram({"systemctl", "start", "--", serviceName + ".service"}, &output, error)) {
        // The first line of systemctl's output is appended to the error set by RunProgram, giving
        // the reason the start failed.
        if (error != nullptr && !output.empty())
            *error += ": " + FirstLine(output);
        return false;
    }
    return true;
}

} // namespace horalis::platform
