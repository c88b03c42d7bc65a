/*
 * Fills one PC's record from a job thread while other threads read it. Interrogate is the main
 * path. For this PC it answers directly; otherwise it asks the remote host for server information,
 * then resolves the address, checks the agent's state (over UDP or through the service manager)
 * and lists the administrative shares, stopping early whenever Aborted says so. Text fields are
 * read and written under m_mutex and the codes are atomics. m_busy, set by each long operation,
 * makes SetComputerName and ResetInfo do nothing meanwhile. The version query registers its comms
 * object so that CancelQueries can end it from another thread.
 */
#include "console/network/RemotePCInfo.h"

#include "console/network/RemoteCommsClass.h"
#include "platform/NetworkIdentity.h"
#include "platform/ServiceControl.h"
#include "platform/SystemInfo.h"

#include <asio/ip/address_v4.hpp>

#include <algorithm>
#include <cctype>

namespace horalis {
namespace {

// One value for the process. Each TRemotePCInfo copies it at construction, so a later change
// reaches only PCs created afterwards.
std::mutex g_expectedVersionMutex;
std::string g_expectedVersion; // guarded by g_expectedVersionMutex

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsDottedAddress(const std::string& text) {
    std::error_code error;
    asio::ip::make_address_v4(text, error);
    return !error;
}

// Versions whose PCs are asked about their agent over UDP only: the
// Windows 95 family (and class 8, which the checks treat alike), and PCs
// whose version is not known.
bool UdpOnlyClass(int osClass) {
    return osClass == 2 || osClass == 3 || osClass == 4 || osClass == 8;
}

// This PC's names, as a name in the list would give them: its short
// (NetBIOS-like) name upper-cased and its fully qualified DNS name. The
// look-up costs a resolver round, and the names do not change while the
// console runs.
struct LocalNames {
    std::string shortName;
    std::string fqdn;
};

const LocalNames& ThisPCNames() {
    // Built on the first call only. With the FQDN "pc1.corp.lan" the short name is "PC1"; a name
    // without a dot is kept whole, because find returns npos.
    static const LocalNames names = [] {
        LocalNames result;
        result.fqdn = GetComputerFQDN();
        result.shortName = Upper(result.fqdn.substr(0, result.fqdn.find('.')));
        return result;
    }();
    return names;
}

// Runs `done` when the scope ends, however it ends.
template <typename F> class AtExit {
public:
    explicit AtExit(F done) : m_done(std::move(done)) {}
    // The destructor also runs during stack unwinding, so m_busy and the status text are restored
    // when an operation throws or returns early.
    ~AtExit() { m_done(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    F m_done;
};

} // namespace

void TRemotePCInfo::SetProcessExpectedVersion(const std::string& version) {
    std::lock_guard lock(g_expectedVersionMutex);
    g_expectedVersion = version;
}

std::string TRemotePCInfo::ProcessExpectedVersion() {
    std::lock_guard lock(g_expectedVersionMutex);
    return g_expectedVersion;
}

// A null host is replaced at once, here and in SetRemoteHost, so RemoteHost() always has an object
// to call.
TRemotePCInfo::TRemotePCInfo(std::shared_ptr<const IRemoteHost> remoteHost)
    : m_expectedVersion(ProcessExpectedVersion()),
      m_remoteHost(remoteHost ? std::move(remoteHost) : RemoteHostNotAvailable()) {}

TRemotePCInfo::~TRemotePCInfo() = default;

void TRemotePCInfo::SetSessionText(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_sessionText = text;
}

std::string TRemotePCInfo::SessionText() const {
    std::lock_guard lock(m_mutex);
    return m_sessionText;
}

void TRemotePCInfo::SetQueryHub(std::shared_ptr<TAgentQueryHub> hub) {
    std::lock_guard lock(m_mutex);
    m_hub = std::move(hub);
}

void TRemotePCInfo::SetRemoteHost(std::shared_ptr<const IRemoteHost> remoteHost) {
    std::lock_guard lock(m_mutex);
    m_remoteHost = remoteHost ? std::move(remoteHost) : RemoteHostNotAvailable();
}

std::shared_ptr<TAgentQueryHub> TRemotePCInfo::QueryHub() const {
    std::lock_guard lock(m_mutex);
    return m_hub ? m_hub : TAgentQueryHub::Shared();
}

std::shared_ptr<const IRemoteHost> TRemotePCInfo::RemoteHost() const {
    std::lock_guard lock(m_mutex);
    return m_remoteHost;
}

// The caller passes a member by reference, so the copy is made while the lock is held.
std::string TRemotePCInfo::Locked(const std::string& field) const {
    std::lock_guard lock(m_mutex);
    return field;
}

std::string TRemotePCInfo::ExpectedVersion() const {
    return Locked(m_expectedVersion);
}
std::string TRemotePCInfo::StatusText() const {
    return Locked(m_statusText);
}
std::string TRemotePCInfo::LastError() const {
    return Locked(m_lastError);
}
std::string TRemotePCInfo::AgentVersion() const {
    return Locked(m_agentVersion);
}
std::string TRemotePCInfo::ComputerName() const {
    return Locked(m_computerName);
}
std::string TRemotePCInfo::IPAddress() const {
    return Locked(m_ipAddress);
}
std::string TRemotePCInfo::MACAddress() const {
    return Locked(m_macAddress);
}
std::string TRemotePCInfo::Comment() const {
    return Locked(m_comment);
}
std::string TRemotePCInfo::CSharePath() const {
    return Locked(m_cSharePath);
}
std::string TRemotePCInfo::AdminSharePath() const {
    return Locked(m_adminSharePath);
}

void TRemotePCInfo::SetStatusText(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_statusText = text;
}

void TRemotePCInfo::SetLastError(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_lastError = text;
}

void TRemotePCInfo::SetAgentVersion(const std::string& version) {
    std::lock_guard lock(m_mutex);
    m_agentVersion = version;
}

void TRemotePCInfo::SetIPAddress(const std::string& address) {
    std::lock_guard lock(m_mutex);
    m_ipAddress = address;
}

void TRemotePCInfo::SetComment(const std::string& comment) {
    std::lock_guard lock(m_mutex);
    m_comment = comment;
}

void TRemotePCInfo::SetComputerName(const std::string& name) {
    // While an operation runs, the name stays as it was, so the job's results belong to the name
    // it started with.
    if (m_busy)
        return;
    // Example: "PC1" becomes \\PC1, and \\PC1 is kept as it is. rfind at position 0 tests only the
    // prefix.
    const std::string full = name.rfind("\\\\", 0) == 0 ? name : "\\\\" + name;
    {
        std::lock_guard lock(m_mutex);
        if (full == m_computerName)
            return;
        m_computerName = full;
    }
    // ResetInfo runs after the lock is released because it takes the lock itself, and std::mutex
    // is not recursive.
    ResetInfo();
}

void TRemotePCInfo::ResetInfo() {
    if (m_busy)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_statusText.clear();
        m_lastError.clear();
        m_cSharePath.clear();
        m_adminSharePath.clear();
        m_ipAddress.clear();
        m_macAddress.clear();
        m_comment.clear();
        m_agentVersion.clear();
        m_earlyQuery.reset();
    }
    m_osClass = 0;
    m_serviceStatesKnown = false;
    m_agentState = 0;
    // Responds and the share states go back to NotKnown rather than 0, so a reader can tell "not
    // yet asked" from "answered no".
    m_responds = NotKnown;
    m_adminShareState = NotKnown;
    m_cShareState = NotKnown;
}

bool TRemotePCInfo::IsLocalPC() const {
    const std::string name = ComputerName();
    const LocalNames& local = ThisPCNames();
    if (!local.shortName.empty() && "\\\\" + local.shortName == Upper(name))
        return true;
    return !local.fqdn.empty() && Upper("\\\\" + local.fqdn) == Upper(name);
}

std::string TRemotePCInfo::BareName() const {
    std::string name = ComputerName();
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    return name;
}

void TRemotePCInfo::Interrogate() {
    SetStatusText("Interrogating PC");
    m_busy = true;
    AtExit done([this] {
        SetStatusText("");
        m_busy = false;
    });

    // This PC is taken as answering, and its own version class is used instead of a
    // server-information query.
    if (IsLocalPC()) {
        m_responds = 1;
        m_osClass = static_cast<std::uint8_t>(GetWindowsVersionClass());
        {
            std::lock_guard lock(m_mutex);
            m_comment.clear();
            m_ipAddress = "127.0.0.1";
        }
        DetermineIPAddress();
        m_agentState = CheckAgentState();
        // The console reaches its own PC's folders directly; where the
        // agent goes on this PC is the installation's business.
        m_cShareState = 1;
        m_adminShareState = 1;
        // The lock is held until the return. "/" serves as the C share path, and no admin share
        // path is kept.
        std::lock_guard lock(m_mutex);
        m_cSharePath = "/";
        m_adminSharePath.clear();
        return;
    }

    // The server information is asked by the short name, except of a PC
    // that is named by its address.
    std::string name = BareName();
    if (!IsDottedAddress(name))
        name = name.substr(0, name.find('.'));
    TServerInfo info;
    if (RemoteHost()->GetRemoteServerInfo(name, info, [this] { return Aborted(); })) {
        m_responds = 1;
        SetComment(info.comment);
        m_osClass = static_cast<std::uint8_t>(WindowsVersionClassOf(info));
        m_serviceStatesKnown = info.serviceStatesKnown;
    } else {
        m_serviceStatesKnown = false;
        // On failure, Responds takes the host's reachable flag. A refused answer (1) still goes on
        // to the agent checks, while a path not found (0) stops after the address.
        m_responds = info.reachable;
        SetComment("");
        m_osClass = 0;
    }
    if (!Aborted())
        DetermineIPAddress();
    if (m_responds == 0 || Aborted())
        return;
    SetStatusText("Checking Service Status");
    const std::uint8_t state = CheckAgentState();
    // The state counts only when Responds is 1 at this point, and CheckAgentState may already have
    // set it to 1.
    m_agentState = m_responds == 1 ? state : 0;
    if (!Aborted())
        CheckAdminShares();
}

void TRemotePCInfo::DetermineIPAddress() {
    const std::string name = BareName();
    if (IsDottedAddress(name)) {
        SetIPAddress(name);
        return;
    }
    if (name.find('.') != std::string::npos) {
        SetStatusText("Resolving IP Address");
        SetIPAddress(ResolveHostToIP(name));
    } else {
        SetStatusText("Determining IP Address");
        std::string ip, mac;
        RemoteHost()->QueryNetBIOS(Upper(name), ip, mac);
        std::lock_guard lock(m_mutex);
        m_ipAddress = ip;
        m_macAddress = mac;
    }
    // When the first lookup gives nothing or "Error", the bare name is resolved through DNS and
    // that result is stored, whatever it is.
    if (const std::string ip = IPAddress(); ip.empty() || ip == "Error") {
        SetStatusText("Resolving IP Address");
        SetIPAddress(ResolveHostToIP(name));
    }
}

std::string TRemotePCInfo::AgentAddress(bool forRefresh) const {
    if (forRefresh && IsLocalPC())
        return "127.0.0.1";
    const std::string name = ComputerName();
    if (name.find('.') != std::string::npos && name.find('\\') == std::string::npos)
        return name;
    if (const std::string ip = IPAddress(); !ip.empty() && ip != "Error")
        return ip;
    return BareName();
}

bool TRemotePCInfo::QueryAgentVersion() {
    TRemoteCommsClass comms(SessionText(), QueryHub());
    comms.SetAddress(AgentAddress(false));
    comms.SetPort(m_udpPort);
    {
        std::lock_guard lock(m_mutex);
        // Any early query is handed to this comms object and cleared, so it is used at most once.
        // m_activeComms is published under the same lock that CancelQueries takes.
        comms.UseEarlyQuery(std::move(m_earlyQuery));
        m_earlyQuery.reset();
        m_activeComms = &comms;
    }
    // Declared after comms, so it is destroyed first: the pointer is cleared before the object it
    // points to goes away.
    AtExit unregister([this] {
        std::lock_guard lock(m_mutex);
        m_activeComms = nullptr;
    });
    // A job ended before the query was registered is not waited for.
    if (Aborted())
        comms.Cancel();
    if (!comms.CheckVersion())
        return false;
    SetAgentVersion(comms.Version());
    return true;
}

std::uint8_t TRemotePCInfo::CheckAgentState() {
    const bool local = IsLocalPC();
    const int osClass = m_osClass;
    // Service states are asked only when the class is known or the host said they can be.
    // Otherwise, or when either PC has a UDP-only class, only the UDP version query decides
    // between Running and NotInstalled.
    const bool servicesKnown = osClass != 0 || m_serviceStatesKnown;
    if (!local &&
        (UdpOnlyClass(GetWindowsVersionClass()) || !servicesKnown || UdpOnlyClass(osClass))) {
        if (!QueryAgentVersion())
            return platform::ServiceNotInstalled;
        m_responds = 1;
        return platform::ServiceRunning;
    }
    const int state = local ? GetServiceStatus("", ClientServiceName)
                            : RemoteHost()->GetServiceStatus(ComputerName(), ClientServiceName,
                                                             [this] { return Aborted(); });
    if (state != platform::ServiceManagerUnreachable)
        m_responds = 1;
    // Not installed, stopped and start-pending are returned as they are. Any other state is
    // confirmed by the UDP version query, and when the agent does not answer, the service
    // manager's state is returned.
    if (state == platform::ServiceNotInstalled || state == platform::ServiceStopped ||
        state == platform::ServiceStartPending)
        return static_cast<std::uint8_t>(state);
    if (QueryAgentVersion()) {
        m_responds = 1;
        return platform::ServiceRunning;
    }
    return static_cast<std::uint8_t>(state);
}

void TRemotePCInfo::CheckAdminShares() {
    m_adminShareState = NotKnown;
    m_cShareState = NotKnown;
    const int osClass = m_osClass;
    if (osClass == 0 || UdpOnlyClass(osClass))
        return;
    SetStatusText("Checking Admin Shares");
    std::string server = ComputerName();
    if (server.empty())
        server = IPAddress();
    const auto host = RemoteHost();
    std::string error;
    // Level 2 gives paths. An empty result falls back to level 1, which leaves the paths empty and
    // overwrites the level-2 error.
    auto shares = host->EnumShares(server, 2, error);
    bool withPaths = true;
    if (shares.empty()) {
        shares = host->EnumShares(server, 1, error);
        withPaths = false;
    }
    for (const TShareInfo& share : shares) {
        // Only administrative disk shares count: the kind must equal Disk | Special exactly.
        if (share.kind != (TShareInfo::Disk | TShareInfo::Special))
            continue;
        const std::string shareName = Upper(share.name);
        const std::string path = withPaths ? share.path : "";
        std::lock_guard lock(m_mutex);
        if (shareName == "C$") {
            m_cShareState = 1;
            m_cSharePath = path;
        } else if (shareName == "ADMIN$") {
            m_adminShareState = 1;
            m_adminSharePath = path;
        }
    }
    // After listing, a share that was not seen is 0 rather than NotKnown, including when both
    // listings failed.
    if (m_cShareState == NotKnown)
        m_cShareState = 0;
    if (m_adminShareState == NotKnown)
        m_adminShareState = 0;
}

void TRemotePCInfo::RefreshAgent() {
    SetStatusText("Refreshing Template");
    m_busy = true;
    AtExit done([this] {
        SetStatusText("");
        m_busy = false;
    });
    TRemoteCommsClass comms(SessionText(), QueryHub());
    // A refresh of this PC goes to loopback. Success marks the PC as responding; failure leaves
    // Responds as it was.
    comms.SetAddress(AgentAddress(true));
    comms.SetPort(m_udpPort);
    if (comms.SendRefresh())
        m_responds = 1;
}

bool TRemotePCInfo::InstallAgentService() {
    m_busy = true;
    AtExit done([this] {
        SetStatusText("");
        m_busy = false;
    });
    SetLastError("");
    // A host that returns true but leaves a LastError counts as failed. LastError is cleared
    // first, so only this call's message is seen.
    const bool installed = RemoteHost()->InstallAgentService(*this) && LastError().empty();
    // Only a finished install tells which version runs there now; after a
    // failed one the PC keeps what was known of it.
    if (installed) {
        std::lock_guard lock(m_mutex);
        m_agentVersion = m_expectedVersion;
    }
    return installed;
}

bool TRemotePCInfo::UninstallAgentService() {
    m_busy = true;
    AtExit done([this] {
        SetStatusText("");
        m_busy = false;
    });
    return RemoteHost()->UninstallAgentService(*this);
}

void TRemotePCInfo::SetAbortQuery(std::function<bool()> abortQuery) {
    std::lock_guard lock(m_mutex);
    m_abortQuery = std::move(abortQuery);
}

bool TRemotePCInfo::Aborted() const {
    // The function is copied under the lock and called after the lock is released, so a slow
    // query, or one that reads this object, never holds m_mutex.
    std::function<bool()> abortQuery;
    {
        std::lock_guard lock(m_mutex);
        abortQuery = m_abortQuery;
    }
    return abortQuery && abortQuery();
}

void TRemotePCInfo::CancelQueries() {
    std::lock_guard lock(m_mutex);
    // Cancel runs while m_mutex is held. QueryAgentVersion's guard takes the same lock before
    // comms is destroyed, so the pointer cannot dangle here.
    if (m_activeComms != nullptr)
        m_activeComms->Cancel();
}

bool TRemotePCInfo::StartEarlyVersionQuery() {
    const std::string address = AgentAddress(false);
    // Only a dotted address is queried early, because no name resolution is done here. A false
    // return leaves any existing early query in place.
    if (!IsDottedAddress(address))
        return false;
    TUDPComms comms(SessionText(), QueryHub());
    comms.SetAddress(address);
    comms.SetPort(m_udpPort);
    auto query = comms.StartEarlyQuery();
    if (!query)
        return false;
    std::lock_guard lock(m_mutex);
    m_earlyQuery = std::move(query);
    return true;
}

void TRemotePCInfo::DropEarlyQuery() {
    std::lock_guard lock(m_mutex);
    m_earlyQuery.reset();
}

} // namespace horalis
