#pragma once

#include "console/network/AgentQuery.h"
#include "console/network/AgentQueryHub.h"
#include "core/ThisProduct.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace horalis {

// The console's side of one conversation with an agent over UDP: a version
// query (which also proves that the agent runs and shares our session text)
// or a refresh request. One object per query, used by one thread; Cancel
// alone may come from another.
class TUDPComms {
public:
    // `sessionText`: the site's shared session text (setting "SessionText"
    // of section "Security"); `hub`: where version queries go, the process's
    // own when null.
    explicit TUDPComms(std::string sessionText = DefaultSessionText,
                       std::shared_ptr<TAgentQueryHub> hub = nullptr);
    TUDPComms(const TUDPComms&) = delete;
    TUDPComms& operator=(const TUDPComms&) = delete;

    // Host name or dotted address; this PC's own address is asked as
    // 127.0.0.1.
    void SetAddress(std::string address) { m_address = std::move(address); }
    const std::string& Address() const { return m_address; }
    void SetPort(std::uint16_t port) { m_port = port; }
    std::uint16_t Port() const { return m_port; }

    // Asks the agent for its version and waits up to the answer time (3 s)
    // for an answer that deciphers to "VER: ..."; true with Version() set
    // then. A failed step leaves its reason in ErrorText(); silence leaves
    // it empty.
    bool QueryVersion();
    // Tells the agent to fetch its template again; true when the datagram
    // was sent (nothing comes back).
    bool SendRefresh();

    // Sends a version query now without waiting for its answer, to be handed
    // later to UseEarlyQuery. Only for a dotted address, so that no name is
    // looked up on the caller's thread; null when nothing was sent.
    std::shared_ptr<TAgentQuery> StartEarlyQuery();
    // A query sent earlier to this agent (when the job was queued). While it
    // is fresh and was asked of the same address and port, QueryVersion
    // takes its result, waiting only for what is left of its answer time.
    void UseEarlyQuery(std::shared_ptr<TAgentQuery> query);
    // Ends a QueryVersion in progress, or the next one, at once.
    void Cancel();

    bool Answered() const { return m_answered; }
    const std::string& Version() const { return m_version; }
    const std::string& ErrorText() const { return m_errorText; }

private:
    // The address to send to: dotted, this PC's own replaced by 127.0.0.1;
    // "" with ErrorText() set when a name does not resolve.
    std::string TargetAddress(const char* errorPrefix);
    bool WaitFor(const std::shared_ptr<TAgentQuery>& query);

    const std::string m_sessionText;
    const std::shared_ptr<TAgentQueryHub> m_hub;
    std::string m_address;
    std::uint16_t m_port = DefaultAgentUdpPort;
    bool m_answered = false;
    std::string m_version;
    std::string m_errorText;

    std::mutex m_mutex; // guards what follows: Cancel comes from other threads
    bool m_cancelled = false;
    std::shared_ptr<TAgentQuery> m_current;
    std::shared_ptr<TAgentQuery> m_early;
};

// -1, 0 or 1: 1 when `other` is the older of the two "a.b.c.d" versions, -1
// when it is the newer. Missing or non-numeric parts count as 0.
int CompareVersions(const std::string& reference, const std::string& other);

// This PC's current IPv4 address; "" when it has none but loopback.
std::string GetLocalIPAddress();

} // namespace horalis
