#pragma once

#include "core/TimeTemplate.h"
#include "server/SessionHandler.h"
#include "server/TemplateServer.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace horalis::test {

// Waits until `condition` holds, checking often; false after `limit`.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Ports nobody listens on right now: the system picks them for a probe socket.
unsigned short FreeTcpPort();
unsigned short FreeUdpPort();

// How often `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);

// A login record file of the test's own: the agent's session source.
class UtmpFile {
public:
    explicit UtmpFile(std::string fileName);
    // Replaces the file with one user entry on an X display, led by `pid`.
    void LogOn(const std::string& userName, long pid, const std::string& display = ":0");
    // Marks every entry as ended.
    void LogOffAll();
    const std::string& FileName() const { return m_fileName; }

private:
    std::string m_fileName;
};

// A background process that the test starts and ends. Its output goes to
// files in `scratchFolder`.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extraEnvironment,
                      const std::string& scratchFolder);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    long Pid() const { return m_pid; }
    bool Running();
    // Sends SIGTERM and waits for the end; the exit status (128 + signal), or
    // -1 when it did not end within the limit (it is killed then).
    int Stop(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void Kill();

private:
    long m_pid = -1;
    int m_status = -1;
    bool m_ended = false;
};

// True when the process exists and is not a zombie.
bool ProcessAlive(long pid);
// "Uid:" line's real uid of a process; -1 when unknown.
long ProcessUid(long pid);
// The process's environment entries.
std::vector<std::string> ProcessEnvironment(long pid);
// Names of the open descriptors of a process.
std::vector<std::string> ProcessDescriptors(long pid);

// The real template server (session handler and listener) in the test
// process, on 127.0.0.1 and a port of its choosing, answering from maps
// that the test fills.
class InProcessServer {
public:
    InProcessServer();
    ~InProcessServer();
    void SetUserTemplate(const std::string& userName, const TTimeTemplate& tmpl);
    void SetPCTemplate(const std::string& pcName, const TTimeTemplate& tmpl);
    unsigned short Port() const;
    // How many template look-ups were made.
    int Fetches() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// A template with a name, revision and one blocked site, for tests.
TTimeTemplate MakeTemplate(const std::string& name, int revision, const std::string& site);
// Its stream, as the server sends it.
std::string StreamOf(const TTimeTemplate& tmpl);

} // namespace horalis::test
