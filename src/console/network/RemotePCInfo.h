#pragma once

#include "console/network/AgentQueryHub.h"
#include "console/network/RemoteHost.h"
#include "core/ThisProduct.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace horalis {

class TRemoteCommsClass;

// What the console knows about one PC and the blocking operations that
// learn it: whether it answers, its addresses, its version class, its
// administrative shares, and the state and version of the agent on it.
// The operations run on a job thread, one at a time per PC; the UI thread
// reads the fields meanwhile, so the texts sit under a small lock and the
// codes are atomic.
class TRemotePCInfo {
public:
    // The tri-states Responds, AdminShareState and CShareState.
    static constexpr std::uint8_t NotKnown = 255;

    // The version of the agent program the console would install, for every
    // PC created afterwards: set once at start-up from the program beside
    // the console.
    static void SetProcessExpectedVersion(const std::string& version);
    static std::string ProcessExpectedVersion();

    // `remoteHost`: what answers for other PCs beyond the agent's UDP port;
    // RemoteHostNotAvailable() when null.
    explicit TRemotePCInfo(std::shared_ptr<const IRemoteHost> remoteHost = nullptr);
    TRemotePCInfo(const TRemotePCInfo&) = delete;
    TRemotePCInfo& operator=(const TRemotePCInfo&) = delete;
    ~TRemotePCInfo();

    // How the agent is reached; set by the owner from the console settings
    // ("UDP Port"; "SessionText" of section "Security").
    void SetUDPPort(std::uint16_t port) { m_udpPort = port; }
    std::uint16_t UDPPort() const { return m_udpPort; }
    void SetSessionText(const std::string& text);
    std::string SessionText() const;
    // Where version queries go; the process's hub when never set.
    void SetQueryHub(std::shared_ptr<TAgentQueryHub> hub);
    void SetRemoteHost(std::shared_ptr<const IRemoteHost> remoteHost);

    std::string ExpectedVersion() const;
    std::string StatusText() const;
    std::string LastError() const;
    std::string AgentVersion() const;
    std::string ComputerName() const; // "\\NAME"
    bool Busy() const { return m_busy; }
    std::string IPAddress() const; // dotted, or "Error"
    std::string MACAddress() const;
    std::string Comment() const;
    std::uint8_t OSClass() const { return m_osClass; }
    std::uint8_t Responds() const { return m_responds; }
    std::uint8_t AgentState() const { return m_agentState; }
    std::uint8_t AdminShareState() const { return m_adminShareState; }
    std::uint8_t CShareState() const { return m_cShareState; }
    std::string CSharePath() const;
    std::string AdminSharePath() const;

    // For the job list and the remote installation, which report through
    // these fields.
    void SetBusy(bool busy) { m_busy = busy; }
    void SetStatusText(const std::string& text);
    void SetLastError(const std::string& text);
    void SetAgentVersion(const std::string& version);
    void SetAgentState(std::uint8_t state) { m_agentState = state; }

    // Ignored while busy; "\\" is put in front when missing; a new name
    // forgets what was known about the old one.
    void SetComputerName(const std::string& name);
    // Ignored while busy.
    void ResetInfo();
    bool IsLocalPC() const;

    // Fills Responds, Comment, OSClass, the addresses, the agent's state and
    // version, and the share states; the steps below in order.
    void Interrogate();
    void DetermineIPAddress();
    // A service state code (0 to 4); sets Responds to 1 when anything
    // answered.
    std::uint8_t CheckAgentState();
    void CheckAdminShares();
    // Tells the agent to fetch its template again.
    void RefreshAgent();
    // Through the remote host; true when LastError is empty afterwards.
    bool InstallAgentService();
    bool UninstallAgentService();

    // Set by a job thread while it runs an operation here: answers whether
    // the job was ended. Cleared (empty function) afterwards.
    void SetAbortQuery(std::function<bool()> abortQuery);
    bool Aborted() const;
    // Ends an agent query in progress at once (from any thread); the job
    // that waited for it goes on as if the agent had not answered.
    void CancelQueries();

    // For a job that waits in the queue: when the agent's address is
    // already a dotted address, its version query is sent now and the job
    // takes the result when it runs (while it is fresh). True when sent.
    bool StartEarlyVersionQuery();
    void DropEarlyQuery();

private:
    // Where the agent is asked: 127.0.0.1 for a refresh of this PC; else a
    // dotted name as given, the known address, or the bare name.
    std::string AgentAddress(bool forRefresh) const;
    // The version query on UDPPort; sets AgentVersion when answered.
    bool QueryAgentVersion();
    std::shared_ptr<TAgentQueryHub> QueryHub() const;
    std::shared_ptr<const IRemoteHost> RemoteHost() const;
    // ComputerName without backslashes.
    std::string BareName() const;
    void SetIPAddress(const std::string& address);
    void SetComment(const std::string& comment);
    // A copy of a text field, taken under the lock.
    std::string Locked(const std::string& field) const;

    std::atomic<std::uint16_t> m_udpPort{static_cast<std::uint16_t>(DefaultAgentUdpPort)};
    std::atomic<bool> m_busy{false};
    std::atomic<std::uint8_t> m_osClass{0};
    // The last server information said that the PC's service states can be
    // asked although its version class is 0.
    std::atomic<bool> m_serviceStatesKnown{false};
    std::atomic<std::uint8_t> m_responds{NotKnown};
    std::atomic<std::uint8_t> m_agentState{0};
    std::atomic<std::uint8_t> m_adminShareState{NotKnown};
    std::atomic<std::uint8_t> m_cShareState{NotKnown};

    mutable std::mutex m_mutex; // guards what follows
    std::string m_expectedVersion;
    std::string m_statusText;
    std::string m_lastError;
    std::string m_agentVersion;
    std::string m_computerName;
    std::string m_ipAddress;
    std::string m_macAddress;
    std::string m_comment;
    std::string m_cSharePath;
    std::string m_adminSharePath;
    std::string m_sessionText = DefaultSessionText;
    std::shared_ptr<TAgentQueryHub> m_hub;
    std::shared_ptr<const IRemoteHost> m_remoteHost;
    std::function<bool()> m_abortQuery;
    TRemoteCommsClass* m_activeComms = nullptr; // while QueryAgentVersion waits
    std::shared_ptr<TAgentQuery> m_earlyQuery;
};

} // namespace horalis
