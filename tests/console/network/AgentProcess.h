#pragma once

#include "support/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace horalis::test {

// A real HoraCli process with its own folder (data root, control sockets,
// an empty login record file), its own UDP port and its own settings;
// stopped by its PID at the end.
class AgentProcess {
public:
    // `folder` must exist and belong to the test.
    explicit AgentProcess(std::string folder);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Starts the agent with its template server at 127.0.0.1:`serverPort`
    // and, when not empty, the site session text `sessionText`; waits until
    // it runs. False with the reason (and its log) when it did not start.
    bool Start(std::uint16_t serverPort, const std::string& sessionText, std::string* error);
    std::uint16_t UdpPort() const { return m_udpPort; }
    // Its control socket folder: set HORALIS_RUNTIME_DIR to it to ask this
    // agent's service state.
    std::string RuntimeFolder() const { return m_folder + "/run"; }

    std::string LogText() const;
    bool WaitForLog(const std::string& needle, int count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    std::string m_folder;
    std::uint16_t m_udpPort = 0;
    std::unique_ptr<BackgroundProcess> m_process;
};

} // namespace horalis::test
