#pragma once

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Helpers of the HoraSrv process tests: the real HoraSrv program as a child
// process, and a raw line client over 127.0.0.1.
namespace horalis::test {

using namespace std::chrono_literals;

// A HoraSrv child process with its own data root, runtime folder, settings
// and notify socket. Listens on 127.0.0.1 at a port of the system's choice.
class ServerProcess {
public:
    // `settings`: extra lines for section "Settings" of HoraSrv.INI.
    // `databaseSettings`: the Settings.ini to pass, "" for one that names an
    // empty database of its own (DatabaseFile()).
    explicit ServerProcess(const std::string& settings = "",
                           const std::string& databaseSettings = "");
    ~ServerProcess();

    // Starts the program and waits until it reports ready (or exits).
    bool Start();
    // Starts it and waits for it to end by itself; its exit status.
    int RunToExit(std::chrono::milliseconds limit = 30s);
    unsigned short Port() const { return m_port; }
    int Pid() const { return m_pid; }
    // Messages the program sent to the notify socket so far.
    const std::vector<std::string>& Notifications() const { return m_notifications; }
    // Waits for a notification containing `text`.
    bool WaitForNotification(const std::string& text, std::chrono::milliseconds limit = 30s);

    void Signal(int signal);
    // Waits for the process to end; its exit status, or nullopt on time-out.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit = 30s);

    std::string Root() const { return m_root.Path().string(); }
    std::string ConfigFile() const { return m_root.File("HoraSrv.INI"); }
    std::string DatabaseSettingsFile() const { return m_root.File("Settings.ini"); }
    std::string DatabaseFile() const { return m_root.File("db/Horalis.fdb"); }
    std::string DataRoot() const { return m_root.File("data"); }
    std::string LogFile() const { return DataRoot() + "/Tellwright/Horalis/HoraSrv/HoraSrv.log"; }
    std::string Log() const { return ReadTextFile(LogFile()); }
    // Standard output and error of the process so far, and their file.
    std::string Output() const;
    std::string OutputFile() const { return m_root.File("output"); }
    // "NAME=value" entries: the server's own folders and notify socket, and
    // those added.
    std::vector<std::string> Environment() const;
    void AddEnvironment(std::string entry) { m_extraEnvironment.push_back(std::move(entry)); }

    // Replaces the database with a new, empty one made with horalis-admin
    // create-db; false (with the output in `error`) on failure.
    bool CreateDatabase(std::string* error = nullptr);
    // Runs `program` to its end in this server's environment.
    RunResult Run(const std::string& program, const std::vector<std::string>& arguments) const;
    // Runs horalis-admin with these settings and this environment.
    RunResult Admin(std::vector<std::string> arguments) const;

    // Waits until the log contains `text`.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 30s) const;

private:
    bool Spawn();
    void Drain(std::chrono::milliseconds wait);

    TempFolder m_root;
    int m_pid = -1;
    int m_notifyFd = -1;
    unsigned short m_port = 0;
    std::vector<std::string> m_notifications;
    std::optional<int> m_exitStatus;
    std::vector<std::string> m_extraEnvironment;
};

// A blocking TCP client speaking raw lines; every wait has a limit.
class LineClient {
public:
    // `from`: the local address to connect from ("" = the system's choice),
    // e.g. another 127.x.y.z to stand for a second machine.
    explicit LineClient(unsigned short port, const std::string& from = "");
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    void SendRaw(const std::string& bytes);
    void SendLine(const std::string& line) { SendRaw(line + "\r\n"); }
    // The next line without CR LF; nullopt when the connection closed or the
    // limit passed first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = 30s);
    std::optional<std::string> ReadBlock(std::chrono::milliseconds limit = 30s);
    // Everything until the server closes; nullopt when it does not within the limit.
    std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds limit = 30s);
    // Bytes received so far that no read took yet.
    const std::string& Pending() const { return m_buffer; }
    // True when nothing arrives within `wait`.
    bool Silent(std::chrono::milliseconds wait);
    void Close();
    // Closes with a reset instead of an orderly end.
    void Abort();

    // Reads the greeting when `greeting` is set, then sends "GET" and runs
    // the challenge handshake with a proof of `proofText` under
    // `sessionText`; returns the session key, "" on a protocol failure.
    std::string Authenticate(const std::string& proofText, bool greeting = true,
                             const std::string& sessionText = "Horalis.session.proof.2026A!");

private:
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    std::string m_buffer;
    bool m_closed = false;
};

} // namespace horalis::test
