#pragma once

#include "support/ChildProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace horalis::test {

// A session bus of the test's own (not the machine's): dbus-daemon on a
// socket in the test's folder, open to every local account. Nothing is
// started on demand by the bus. Stopped by its process (group) at the end.
class PrivateSessionBus {
public:
    ~PrivateSessionBus();
    // Waits until the bus answers.
    bool Start(const std::string& folder, std::string* error);
    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }
    // dbus-send on this bus with `args`: its output, or nothing when it failed.
    std::optional<std::string> Send(const std::vector<std::string>& args) const;
    bool HasOwner(const std::string& name) const;
    void Stop();

private:
    BackgroundProcess m_bus;
    std::string m_folder;
    std::string m_address;
    bool m_stopped = false;
};

} // namespace horalis::test
