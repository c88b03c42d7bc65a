#include "platform/linux/LinuxProcesses.h"

#include "platform/linux/PidfdEndWatch.h"
#include "platform/linux/ProcessLiveness.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace horalis::platform {
namespace fs = std::filesystem;

namespace {

bool WaitGone(long pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!ProcessAlive(pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The system's error number as our kind of failure.
LaunchError Failure(int code) {
    LaunchError error;
    if (code == ENOENT)
        error.kind = LaunchFailure::NotFound;
    else if (code == EACCES || code == EPERM)
        error.kind = LaunchFailure::AccessDenied;
    else
        error.kind = LaunchFailure::Other;
    error.code = code;
    error.text = std::strerror(code);
    return error;
}

// The real user id a process's status file gives; -1 when unreadable.
long RealUserOf(const fs::path& statusFile) {
    std::ifstream file(statusFile);
    for (std::string line; std::getline(file, line);)
        if (line.rfind("Uid:", 0) == 0)
            return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
}

void WriteError(int fd, int error) {
    // The parent reads this when exec did not happen.
    [[maybe_unused]] const auto written = ::write(fd, &error, sizeof error);
}

} // namespace

bool LinuxProcesses::Launch(const LaunchSpec& spec, long& pid, LaunchError& error) const {
    pid = 0;
    error = {};
    // Everything the child needs is prepared here: after fork in a program
    // with threads only async-signal-safe calls are allowed.
    std::vector<char*> argv{const_cast<char*>(spec.program.c_str())};
    for (const auto& argument : spec.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : spec.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<gid_t> groups;
    // Only root can become someone else; anyone can stay who they are.
    const bool switchUser =
        spec.uid >= 0 && (::geteuid() == 0 || static_cast<uid_t>(spec.uid) != ::geteuid());
    if (switchUser) {
        int count = 64;
        groups.resize(static_cast<std::size_t>(count));
        const gid_t gid = static_cast<gid_t>(spec.gid);
        if (!spec.userName.empty()) {
            if (::getgrouplist(spec.userName.c_str(), gid, groups.data(), &count) < 0) {
                groups.resize(static_cast<std::size_t>(count));
                if (::getgrouplist(spec.userName.c_str(), gid, groups.data(), &count) < 0)
                    count = 0;
            }
            groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        } else {
            groups.clear();
        }
        if (groups.empty())
            groups.push_back(gid);
        for (const long extra : spec.extraGroups) {
            const auto id = static_cast<gid_t>(extra);
            if (extra >= 0 && std::find(groups.begin(), groups.end(), id) == groups.end())
                groups.push_back(id);
        }
    }
    const std::string folder = spec.workingFolder.empty() ? "/" : spec.workingFolder;
    const pid_t parent = ::getpid();

    int errorPipe[2] = {-1, -1};
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        error = Failure(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = Failure(errno);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return false;
    }
    if (child == 0) {
        const int report = errorPipe[1];
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // No descriptor of ours reaches the new program (the report pipe
        // closes itself on exec).
        if (report > 3)
            ::close_range(3, static_cast<unsigned>(report - 1), 0);
        ::close_range(static_cast<unsigned>(report + 1), ~0u, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            ::signal(signal, SIG_DFL);
        if (switchUser) {
            if (::setgroups(groups.size(), groups.data()) != 0 ||
                ::setgid(static_cast<gid_t>(spec.gid)) != 0 ||
                ::setuid(static_cast<uid_t>(spec.uid)) != 0) {
                WriteError(report, errno);
                ::_exit(127);
            }
        }
        // After the change of user, which clears the parent-death signal;
        // a parent that died before this line is caught by the check after.
        if (spec.endWithParent &&
            (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
            WriteError(report, ESRCH);
            ::_exit(127);
        }
        if (::chdir(folder.c_str()) != 0 && ::chdir("/") != 0) {
            WriteError(report, errno);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        WriteError(report, errno);
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorPipe[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        error = Failure(childError);
        return false;
    }
    pid = child;
    return true;
}

std::vector<long> LinuxProcesses::FindProcesses(const std::string& fileName,
                                                const std::vector<std::string>& arguments) const {
    std::vector<long> found;
    const long self = static_cast<long>(::getpid());
    const std::string wanted = Lower(fs::path(fileName).filename().string());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::atol(name.c_str());
        if (pid == self)
            continue;
        const std::string image = ProcessImagePath(pid);
        if (image.empty() || Lower(fs::path(image).filename().string()) != wanted)
            continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> given;
        for (std::string argument; std::getline(file, argument, '\0');)
            given.push_back(argument);
        const bool all = std::all_of(arguments.begin(), arguments.end(), [&](const auto& wanted) {
            return std::find(given.begin(), given.end(), wanted) != given.end();
        });
        if (all && ProcessAlive(pid))
            found.push_back(pid);
    }
    return found;
}

std::string LinuxProcesses::ProcessImagePath(long pid) const {
    if (pid <= 0)
        return {};
    std::error_code error;
    std::string path = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error)
        return {};
    // A program file replaced while it runs (an update) still names the program.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

bool LinuxProcesses::IsProcessRunning(const std::string& fileName, long pid) const {
    if (!ProcessAlive(pid))
        return false;
    const std::string image = ProcessImagePath(pid);
    if (image.empty())
        return false;
    return Lower(fs::path(image).filename().string()) ==
           Lower(fs::path(fileName).filename().string());
}

int LinuxProcesses::StopProcess(long pid, int waitMs) const {
    if (pid <= 0 || pid == static_cast<long>(::getpid()))
        return StopFailed;
    if (!ProcessAlive(pid))
        return StoppedCleanly;
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return errno == ESRCH ? StoppedCleanly : StopFailed;
    if (WaitGone(pid, std::chrono::milliseconds(std::max(waitMs, 0))))
        return StoppedCleanly;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
        return StopFailed;
    WaitGone(pid, std::chrono::milliseconds(2000));
    return StopKilled;
}

void LinuxProcesses::WaitForProcess(long pid) const {
    int status = 0;
    while (pid > 0 && ::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
}

std::vector<std::string> LinuxProcesses::OwnEnvironment(const std::string& prefix) const {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).rfind(prefix, 0) == 0)
            entries.emplace_back(*entry);
    }
    return entries;
}

void LinuxProcesses::SetOwnVariable(const std::string& name, const std::string& value) const {
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> LinuxProcesses::OpenFilesOfProcess(long pid) const {
    std::vector<std::string> files;
    if (pid <= 0)
        return files;
    std::error_code code;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        std::error_code linkCode;
        const auto target = fs::read_symlink(it->path(), linkCode);
        // Sockets, pipes and the like read as "socket:[...]" and are not paths.
        if (!linkCode && target.is_absolute())
            files.push_back(target.string());
    }
    return files;
}

bool LinuxProcesses::StandardErrorIsJournal() const {
    // systemd names the journal's stream as "device:inode"; a variable
    // inherited through some other program no longer matches our stderr.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0)
        return false;
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    return device == static_cast<unsigned long long>(info.st_dev) &&
           inode == static_cast<unsigned long long>(info.st_ino);
}

std::unique_ptr<IProcessEndWatch>
LinuxProcesses::WatchProcessEnd(long pid, std::function<void()> onEnd, std::string* error) const {
    return PidfdEndWatch::Start(pid, std::move(onEnd), error);
}

std::vector<ProcessEntry> LinuxProcesses::ProcessesOfUser(const std::string& userSid) const {
    std::vector<ProcessEntry> found;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(userSid.c_str(), &end, 10);
    if (userSid.empty() || end == nullptr || *end != '\0')
        return found;
    const long self = static_cast<long>(::getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::atol(name.c_str());
        // The owner of /proc/PID is root for a process that is not dumpable:
        // its status tells the real user.
        if (pid == self || RealUserOf(entry.path() / "status") != static_cast<long>(uid))
            continue;
        ProcessEntry process;
        process.pid = pid;
        process.imagePath = ProcessImagePath(pid);
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        for (std::string argument; std::getline(file, argument, '\0');)
            process.arguments.push_back(argument);
        if (!process.imagePath.empty())
            found.push_back(std::move(process));
    }
    return found;
}

bool LinuxProcesses::RefuseDebugging(std::string* error) const {
    // Not dumpable: the user may no longer ptrace us or read our memory,
    // and our /proc files belong to root.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0)
        return true;
    if (error)
        *error = std::string("prctl(PR_SET_DUMPABLE): ") + std::strerror(errno);
    return false;
}

std::vector<std::string> LinuxProcesses::MappedFiles(long pid) const {
    // A browser maps a few hundred files; the bounds keep a hostile process
    // from making us read or keep much.
    constexpr std::size_t MaxLines = 200000;
    constexpr std::size_t MaxFiles = 4096;
    std::vector<std::string> files;
    if (pid <= 0)
        return files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    std::string previous;
    for (std::size_t count = 0; count < MaxLines && std::getline(maps, line); ++count) {
        // "start-end perms offset dev inode    path": the path is all that
        // follows the first '/' after the five fields.
        const auto slash = line.find('/');
        if (slash == std::string::npos || line.size() - slash > 4096)
            continue;
        std::string path = line.substr(slash);
        constexpr std::string_view Deleted = " (deleted)";
        if (path.size() > Deleted.size() &&
            path.compare(path.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
            path.resize(path.size() - Deleted.size());
        // A file's mappings follow each other: most repeats end here.
        if (path == previous)
            continue;
        previous = path;
        if (std::find(files.begin(), files.end(), path) != files.end())
            continue;
        files.push_back(std::move(path));
        if (files.size() >= MaxFiles)
            break;
    }
    return files;
}

} // namespace horalis::platform
