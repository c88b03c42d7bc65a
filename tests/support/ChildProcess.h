#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace horalis::test {

struct RunResult {
    int status = -1; // exit code, or 128 + signal; -1 when it could not start or was killed
    std::string out;
    std::string err;
    // Standard output, then standard error: for messages that may go to either.
    std::string AllOutput() const { return out + err; }
};

// Starts `program` with `args`: stdin from /dev/null, stdout and stderr
// appended to the given files (one file may take both), our environment with
// the "NAME=value" entries of `environment` replacing or adding to it. The
// child leads a process group of its own and is killed should the test program
// die first. Returns once the child runs `program`: its pid, or -1 when it
// cannot be started.
long SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& outFile,
                  const std::string& errFile);

// Runs `program` with `args` to its end, its output captured through files in
// `scratchFolder` (so no pipe can fill up and stall it). A program still
// running after `limit` is killed with its process group (status -1).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& scratchFolder,
                     const std::vector<std::string>& environment = {},
                     std::chrono::milliseconds limit = std::chrono::minutes(2));

// A child process that runs alongside the test and is stopped by its PID at
// the end at the latest (SIGTERM, then SIGKILL), and collected.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    // Starts at once (see Start); Pid() is -1 when that failed.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::string& logFile, const std::vector<std::string>& environment = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // stdout and stderr appended to `logFile`; see SpawnProgram.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& logFile, const std::vector<std::string>& environment = {});
    pid_t Pid() const { return m_pid; }
    bool Running();
    // Waits for the end; false when it did not come within `limit`.
    bool WaitForExit(std::chrono::milliseconds limit, int* status = nullptr);
    // The exit status of a process that has ended: the code, or 128 + signal;
    // -1 when unknown (someone else collected it).
    int ExitStatus() const { return m_status; }
    void Signal(int signal) const;
    // SIGTERM, then SIGKILL when it has not ended within `limit`: the exit
    // status, or -1 when it had to be killed.
    int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void Kill();

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = -1;
};

// True when the process exists and is not a zombie (a child of ours that
// ended is collected on the way).
bool ProcessAlive(long pid);
// The real uid of a process; -1 when unknown.
long ProcessUid(long pid);
// The process's environment entries.
std::vector<std::string> ProcessEnvironment(long pid);
// What the open descriptors of a process lead to ("/dev/null",
// "socket:[1234]", "anon_inode:[eventfd]", …).
std::vector<std::string> ProcessDescriptors(long pid);

// "JOURNAL_STREAM=device:inode" naming `file` (made when missing), as systemd
// names the journal's stream: a child whose standard error is that file
// takes it for the journal.
std::string JournalStreamFor(const std::string& file);

} // namespace horalis::test
