/*
 * Starts child programs for tests and inspects running processes through /proc on Linux.
 * SpawnProgram forks and execs with stdin from /dev/null, output appended to files and a merged
 * environment, and returns only once the exec has succeeded or failed, which it learns through a
 * close-on-exec pipe. RunProgram builds on it to run a program to its end under a time limit and
 * return its captured output. BackgroundProcess keeps one pid, records its end and status through
 * Running, and ends it in Stop, Kill or its destructor. The free functions read a process's state,
 * uid, environment and descriptors, or build a JOURNAL_STREAM entry from a file's device and
 * inode.
 */
#include "support/ChildProcess.h"

#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

// The test program's own environment: the base from which each child's environment is built.
extern char** environ;

namespace horalis::test {
namespace fs = std::filesystem;
namespace {

// The text before the first '='; an entry with no '=' is a name in full, since find gives npos and
// substr then takes everything.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// O_APPEND keeps earlier content and lets stdout and stderr share one file without overwriting
// each other. O_CLOEXEC keeps this descriptor out of any other program started meanwhile; the
// child gets it through dup2, whose copy does not carry the flag. A new file is made with mode
// 0600.
int OpenOutput(const std::string& file) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// waitpid without WUNTRACED reports only an exit or a killing signal, so anything that did not
// exit was signalled; SIGKILL (9), for example, gives 137.
int StatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// All the child's memory is built before the fork. The fork is followed by exec, and a pipe tells
// the parent which way the exec went: end-of-file means it succeeded, and an errno value written
// into the pipe means it failed.
long SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& outFile,
                  const std::string& errFile) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    // argv points into `program` and `args` themselves, which the caller keeps alive until execve
    // copies them; argv[0] is the program path.
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // An inherited entry is dropped when any added entry has the same name, and the added ones go
    // at the end; for example, with PATH=/bin and HOME=/h inherited and {"HOME=/t"} given, the
    // child gets PATH=/bin and HOME=/t.
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const auto& added : environment)
            replaced = replaced || NameOf(added) == NameOf(*entry);
        if (!replaced)
            envStrings.emplace_back(*entry);
    }
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // envp points into envStrings, so envStrings must not change from here until the exec.
    for (auto& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = OpenOutput(outFile);
    // When both names are the same, one descriptor serves both streams, so their writes interleave
    // in a single file.
    const int errors = errFile == outFile ? output : OpenOutput(errFile);
    // errors is closed only when it is a descriptor of its own, so a shared one is not closed
    // twice; a descriptor that failed to open (-1) is skipped.
    auto closeAll = [&] {
        for (int fd : {input, output, errors == output ? -1 : errors})
            if (fd >= 0)
                ::close(fd);
    };
    // Closed by the exec: once it reads as closed, the child runs `program`.
    int execReport[2] = {-1, -1};
    // Failing before the fork leaves nothing running: whatever was opened is closed, and the
    // caller gets -1.
    if (input < 0 || output < 0 || errors < 0 || ::pipe2(execReport, O_CLOEXEC) != 0) {
        closeAll();
        return -1;
    }
    // Taken before the fork so the child can tell whether it has already lost this parent.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Its own process group, so a terminal's signals do not reach it;
        // killed with the test program, should that die before it could
        // stop it.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal was armed too late and the
        // child has been reparented, so it leaves instead of running unwatched.
        if (::getppid() != parent)
            ::_exit(127);
        // The signal mask survives both fork and exec; clearing it lets the program receive
        // signals that a thread of the test had blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(errors, 2);
        // Nothing of the test's reaches the child: a listening socket it
        // kept would go on taking connections after the test closed it.
        const int report = execReport[1];
        // Closes every descriptor from 3 up except the pipe's write end, which execve itself
        // closes through O_CLOEXEC; when that end is 3, the lower range is empty and is skipped.
        if (report > 3)
            ::close_range(3, static_cast<unsigned>(report - 1), 0);
        ::close_range(static_cast<unsigned>(report + 1), ~0u, 0);
        ::execve(program.c_str(), argv.data(), envp.data());
        // errno is saved before write can change it. _exit then leaves without the atexit handlers
        // and stdio buffers copied from the test program.
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(execReport[1], &error, sizeof error);
        ::_exit(127);
    }
    // The parent must drop its own write end, or its read below would never see end-of-file.
    closeAll();
    ::close(execReport[1]);
    int childError = 0;
    ssize_t got = 0;
    // Blocks until the exec closes the pipe (0 bytes read) or the child reports its errno (got >
    // 0); a read cut short by a signal is retried.
    do {
        got = ::read(execReport[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(execReport[0]);
    // The exec failed and the child is about to exit with 127, so it is collected here and leaves
    // no zombie. When fork itself failed, the read sees end-of-file and the result is still -1.
    if (child > 0 && got > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return -1;
    }
    return child > 0 ? child : -1;
}

// The output files are removed first because SpawnProgram appends to them; otherwise a second run
// in the same scratch folder would also return the first run's output.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& scratchFolder, const std::vector<std::string>& environment,
                     std::chrono::milliseconds limit) {
    const auto outFile = (fs::path(scratchFolder) / "child-stdout.txt").string();
    const auto errFile = (fs::path(scratchFolder) / "child-stderr.txt").string();
    std::error_code ignored;
    fs::remove(outFile, ignored);
    fs::remove(errFile, ignored);
    RunResult result;
    const long pid = SpawnProgram(program, args, environment, outFile, errFile);
    // status stays -1, and the error text names the program.
    if (pid < 0) {
        result.err = "cannot start " + program;
        return result;
    }
    int status = 0;
    // Polls without blocking. A result other than 0, whether the child was collected or waitpid
    // failed, ends the wait.
    const auto ended = [&] {
        pid_t got = 0;
        do {
            got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        return got != 0;
    };
    if (WaitUntil(ended, limit)) {
        result.status = StatusOf(status);
    } else {
        // It leads its own process group: nothing it started is left behind.
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Read only once the child has ended or been killed, so nothing more is written to the files.
    result.out = ReadTextFile(outFile);
    result.err = ReadTextFile(errFile);
    // Spawn failures returned earlier, so -1 here means the time limit ran out.
    if (result.status == -1)
        result.err += "\nkilled: still running after " + std::to_string(limit.count()) + " ms";
    return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& logFile,
                                     const std::vector<std::string>& environment) {
    Start(program, args, logFile, environment);
}

BackgroundProcess::~BackgroundProcess() {
    Stop();
}

// Both streams go to logFile. The end flag and the status are reset so that a fresh start is not
// taken for one that has already ended.
bool BackgroundProcess::Start(const std::string& program, const std::vector<std::string>& args,
                              const std::string& logFile,
                              const std::vector<std::string>& environment) {
    const long pid = SpawnProgram(program, args, environment, logFile, logFile);
    m_pid = pid > 0 ? static_cast<pid_t>(pid) : -1;
    m_ended = false;
    m_status = -1;
    return m_pid > 0;
}

// The end is stored in m_ended, so later calls never call waitpid again on a pid that could by
// then belong to another process.
bool BackgroundProcess::Running() {
    if (m_pid <= 0 || m_ended)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid) {
        m_ended = true;
        m_status = StatusOf(status);
        return false;
    }
    // ECHILD: the process is no longer ours to collect, so its status stays -1.
    if (result < 0 && errno == ECHILD) {
        // Collected elsewhere (code under test may collect what it stops).
        m_ended = true;
        return false;
    }
    return true;
}

// Running does the polling, so the status handed back is the one Running recorded: -1 when the
// process was collected elsewhere.
bool BackgroundProcess::WaitForExit(std::chrono::milliseconds limit, int* status) {
    const bool ended = WaitUntil([this] { return !Running(); }, limit);
    if (ended && status)
        *status = m_status;
    return ended;
}

// Skipped only once Running has recorded the end.
void BackgroundProcess::Signal(int signal) const {
    if (m_pid > 0 && !m_ended)
        ::kill(m_pid, signal);
}

// Returns -1 for an object that never started; a process that has already ended gets no signal,
// and WaitForExit then returns at once.
int BackgroundProcess::Stop(std::chrono::milliseconds limit) {
    if (m_pid <= 0)
        return -1;
    if (Running())
        ::kill(m_pid, SIGTERM);
    if (!WaitForExit(limit)) {
        Kill();
        return -1;
    }
    return m_status;
}

// Unlike RunProgram's timeout, this signals only the pid, not its process group.
void BackgroundProcess::Kill() {
    if (!Running())
        return;
    ::kill(m_pid, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
}

// The non-blocking waitpid collects the pid if it is an ended child of ours, so its /proc entry
// goes away; for any other pid the call simply fails. A missing status file or State line reads as
// not alive.
bool ProcessAlive(long pid) {
    if (pid <= 0)
        return false;
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches only at the line's start: a prefix test. A zombie's State
        // line carries a 'Z'.
        if (line.rfind("State:", 0) == 0)
            return line.find('Z') == std::string::npos;
    }
    return false;
}

// The Uid line lists real, effective, saved and filesystem uids; stol skips the tab and reads only
// the first, the real uid.
long ProcessUid(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0)
            return std::stol(line.substr(4));
    }
    return -1;
}

// The environ file holds entries ended by NUL bytes: "A=1\0B=2\0" gives "A=1" and "B=2", and the
// loop stops at the trailing NUL, so no empty entry follows. An unreadable file gives no entries.
std::vector<std::string> ProcessEnvironment(long pid) {
    const std::string content = ReadTextFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        entries.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// A missing or unreadable fd folder sets `error` and yields no entries; a link that cannot be read
// adds "".
std::vector<std::string> ProcessDescriptors(long pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        names.push_back(fs::read_symlink(entry.path(), unreadable).string());
    }
    return names;
}

// Opening the file, and creating it when missing, gives the device and inode that a later stderr
// pointing at the same file will have. When it cannot be opened or examined, the value after '='
// is empty.
std::string JournalStreamFor(const std::string& file) {
    const int fd = OpenOutput(file);
    struct stat info {};
    const bool known = fd >= 0 && ::fstat(fd, &info) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!known)
        return "JOURNAL_STREAM=";
    return "JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

} // namespace horalis::test
