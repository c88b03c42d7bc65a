#pragma once

#include "console/network/UDPComms.h"

#include <cstdint>
#include <memory>
#include <string>

namespace horalis {

// One query of one agent as the remote PC information asks it: the address
// and port it goes to and what came back. Used by one thread; Cancel alone
// may come from another.
class TRemoteCommsClass {
public:
    explicit TRemoteCommsClass(std::string sessionText = DefaultSessionText,
                               std::shared_ptr<TAgentQueryHub> hub = nullptr);

    void SetAddress(std::string address) { m_address = std::move(address); }
    const std::string& Address() const { return m_address; }
    void SetPort(std::uint16_t port) { m_port = port; }
    std::uint16_t Port() const { return m_port; }

    // The version query; true with Version() set, else ErrorText() says what
    // failed (empty when the agent was silent).
    bool CheckVersion();
    // The refresh request; true when it was sent.
    bool SendRefresh();

    // See TUDPComms.
    void UseEarlyQuery(std::shared_ptr<TAgentQuery> query) {
        m_comms.UseEarlyQuery(std::move(query));
    }
    void Cancel() { m_comms.Cancel(); }

    const std::string& Version() const { return m_version; }
    const std::string& ErrorText() const { return m_errorText; }

private:
    TUDPComms m_comms;
    std::string m_address;
    std::uint16_t m_port = DefaultAgentUdpPort;
    std::string m_version;
    std::string m_errorText;
};

} // namespace horalis
