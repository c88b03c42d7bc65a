/*
 * Holds one PC's stored values and the live state of remote work on it. Texts sit under m_mutex,
 * while flags, times and change bits are atomics whose setters use exchange, so a column bit is
 * set in m_changed only when the value differs. RunJob, on a job thread, dispatches to one remote
 * operation, which asks the PC's remote info and then settles Status, Operation, LastError and
 * m_lastJobOK; StatusText turns these into the line shown.
 */
#include "console/data/Computer.h"

#include "console/network/UDPComms.h"
#include "console/data/TextCase.h"

namespace horalis {

namespace {
// The agent state reported when the agent runs; CheckStatus and RefreshSettings test for it before
// treating the job as good.
constexpr std::uint8_t AgentRunning = 3;
constexpr const char* AgentNotRunning = "Agent is not running";
} // namespace

TComputer::TComputer(TMPManager* owner) : m_owner(owner) {}

std::string TComputer::Name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

std::string TComputer::IPAddress() const {
    std::lock_guard lock(m_mutex);
    return m_ipAddress;
}

std::string TComputer::RemoteFolder() const {
    std::lock_guard lock(m_mutex);
    return m_remoteFolder;
}

std::string TComputer::SQL() const {
    std::lock_guard lock(m_mutex);
    return m_sql;
}

std::string TComputer::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

StatusLog TComputer::Log() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

void TComputer::SetSQL(const std::string& sql) {
    std::lock_guard lock(m_mutex);
    m_sql = sql;
}

void TComputer::SetLastError(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_lastError = text;
}

// The name has no column bit, so a rename leaves m_changed alone; an equal name returns before the
// log, the find key or PCInfo are touched.
void TComputer::SetName(const std::string& name) {
    {
        std::lock_guard lock(m_mutex);
        if (name == m_name)
            return;
        m_name = name;
        m_log.Reset(name);
    }
    // The key and PCInfo are updated after the lock is released, so m_mutex is not held across the
    // remote-info calls.
    m_findKey = UpperCaseText(name);
    PCInfo().SetComputerName(name);
    PCInfo().ResetInfo();
}

void TComputer::SetIPAddress(const std::string& address) {
    std::lock_guard lock(m_mutex);
    if (address == m_ipAddress)
        return;
    m_ipAddress = address;
    m_changed |= IPAddressColumn;
}

// exchange stores the new value and returns the old one in one atomic step, so comparing and
// marking need no lock; an equal value marks nothing.
void TComputer::SetDiscovered(TDateTime moment) {
    if (m_discovered.exchange(moment) != moment)
        m_changed |= DiscoveredColumn;
}

void TComputer::SetConnected(TDateTime moment) {
    if (m_connected.exchange(moment) == moment)
        return;
    m_lastActivity = moment;
    m_changed |= ConnectedColumn;
}

void TComputer::SetTemplateID(std::int32_t id) {
    if (m_templateId.exchange(id) != id)
        m_changed |= TemplateIDColumn;
}

void TComputer::SetAgentInstalled(bool installed) {
    if (m_agentInstalled.exchange(installed) != installed)
        m_changed |= InstalledColumn;
}

// index & 1 folds any index onto the two marks: 2 gives mark 0, while 3 and -1 give mark 1.
void TComputer::SetUpdateMark(int index, bool set) {
    if (m_updateMarks[index & 1].exchange(set) != set)
        m_changed |= UpdateMarksColumn;
}

void TComputer::SetRemoteFolder(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_remoteFolder = path;
    // An empty path becomes "/" and "data" becomes "data/"; a path already ending in '/' is kept
    // as it is.
    if (m_remoteFolder.empty() || m_remoteFolder.back() != '/')
        m_remoteFolder += '/';
}

void TComputer::LogStatus(const std::string& text) const {
    Log().Write(text);
}

std::string TComputer::StatusText() const {
    // Operation is read once, so both inner switches see the same value even if a job changes it
    // meanwhile.
    const ComputerOperation operation = Operation();
    switch (Status()) {
    case ComputerStatus::Offline:
        return "PC is offline / not responding";
    case ComputerStatus::Queued:
        switch (operation) {
        case ComputerOperation::None:
            return "Queued (Initialising)";
        case ComputerOperation::Connecting:
            return "Queued (Attempting to Connect)";
        case ComputerOperation::Installing:
            return "Queued (Installing Agent)";
        case ComputerOperation::Removing:
            return "Queued (Removing Agent)";
        case ComputerOperation::BeingDeleted:
            return "";
        }
        return "";
    case ComputerStatus::Online:
        switch (PCInfo().AgentState()) {
        case 0:
            return "Agent status unknown";
        case 1:
            return "Agent not installed";
        case 2:
            return "Agent installed but not started";
        case AgentRunning: {
            const std::string version = PCInfo().AgentVersion();
            // A running agent with an empty version reads as Ready; otherwise the expected version
            // is compared with the running one, and a result of 1 names the running version.
            if (!version.empty() && CompareVersions(PCInfo().ExpectedVersion(), version) == 1)
                return "An older Agent version is running (" + version + ")";
            return "Ready";
        }
        case 4:
            return "Agent starting";
        default:
            return "";
        }
    case ComputerStatus::Busy:
        switch (operation) {
        case ComputerOperation::None:
            return "Initialising";
        case ComputerOperation::Connecting:
            return "Attempting to Connect";
        case ComputerOperation::Installing:
            return "Installing Agent";
        case ComputerOperation::Removing:
            return "Removing Agent";
        case ComputerOperation::BeingDeleted:
            return "";
        }
        return "";
    }
    return "";
}

// The PC answered, so it stays Online with no operation, but the job counts as failed and
// LastError holds the same text as the log line.
void TComputer::NoteAgentNotRunning() {
    LogStatus(AgentNotRunning);
    SetStatus(ComputerStatus::Online);
    SetOperation(ComputerOperation::None);
    m_lastActivity = Now();
    m_lastJobOK = false;
    SetLastError(AgentNotRunning);
}

// m_contacted is set whether or not the PC answers; only a Responds() of exactly 1 counts as an
// answer, and any other value leaves it Offline.
bool TComputer::InterrogateAndAnswers(const std::string& logText) {
    LogStatus(logText);
    m_lastActivity = Now();
    PCInfo().Interrogate();
    m_contacted = true;
    if (PCInfo().Responds() == 1)
        return true;
    LogStatus("PC is not responding");
    SetStatus(ComputerStatus::Offline);
    SetOperation(ComputerOperation::None);
    return false;
}

void TComputer::CheckStatus() {
    if (!InterrogateAndAnswers("Attempting to Connect"))
        return;
    SetStatus(ComputerStatus::Online);
    // Touched makes the computer worth a save even when no stored value changed; such a save
    // writes nothing.
    m_changed |= Touched;
    if (PCInfo().AgentState() == AgentRunning) {
        SetAgentInstalled(true);
        SetOperation(ComputerOperation::None);
        m_lastJobOK = true;
    } else {
        NoteAgentNotRunning();
    }
}

void TComputer::InstallAgent() {
    LogStatus("Installing Agent");
    SetLastError("");
    // The check may leave the PC Offline or set LastError, yet the install is still tried;
    // LastError is cleared again just after.
    CheckStatus();
    // The check before the install notes what it found (an agent not
    // running, as expected here); the computer stays busy with the install
    // until it ends, so no window shows the check's outcome as the job's.
    SetStatus(ComputerStatus::Busy);
    SetOperation(ComputerOperation::Installing);
    SetLastError("");
    if (PCInfo().InstallAgentService()) {
        LogStatus("Agent Installed");
        SetOperation(ComputerOperation::None);
        SetStatus(ComputerStatus::Online);
        m_lastActivity = Now();
        // The fields are assigned directly and both bits added by hand, so Connected and Installed
        // are written on the next save even when their values were already equal.
        m_connected = Now();
        m_agentInstalled = true;
        m_changed |= ConnectedColumn | InstalledColumn;
        m_lastJobOK = true;
    } else {
        const std::string error = PCInfo().LastError();
        LogStatus("Failed Installing Agent:  " + error);
        m_lastActivity = Now();
        SetStatus(ComputerStatus::Offline);
        SetOperation(ComputerOperation::None);
        SetLastError(error);
        m_lastJobOK = false;
    }
}

void TComputer::RemoveAgent() {
    SetLastError("");
    SetStatus(ComputerStatus::Busy);
    SetOperation(ComputerOperation::Removing);
    LogStatus("Uninstalling Agent");
    if (PCInfo().UninstallAgentService()) {
        m_lastJobOK = true;
        m_agentInstalled = false;
        m_changed |= InstalledColumn;
        SetStatus(ComputerStatus::Online);
        LogStatus("Agent Uninstalled");
    } else {
        const std::string error = PCInfo().LastError();
        SetLastError(error);
        LogStatus("Failed uninstalling Agent: " + error);
        m_lastJobOK = false;
        SetStatus(ComputerStatus::Offline);
    }
    SetOperation(ComputerOperation::None);
}

void TComputer::RefreshSettings() {
    if (!InterrogateAndAnswers("Attempting to Connect to Refresh"))
        return;
    SetStatus(ComputerStatus::Online);
    SetOperation(ComputerOperation::None);
    m_changed |= Touched;
    if (PCInfo().AgentState() == AgentRunning) {
        m_lastJobOK = true;
        // The refresh is asked of the agent only when it reports running; otherwise the PC is left
        // Online with the job failed.
        PCInfo().RefreshAgent();
        SetAgentInstalled(true);
    } else {
        NoteAgentNotRunning();
    }
}

void TComputer::RunJob(JobType type) {
    // The operations report failures in the state; nothing may escape to
    // the job thread.
    try {
        switch (type) {
        case JobType::Communicate:
            CheckStatus();
            break;
        case JobType::Install:
            InstallAgent();
            break;
        case JobType::Uninstall:
            RemoveAgent();
            break;
        case JobType::Refresh:
            RefreshSettings();
            break;
        }
    } catch (const std::exception& error) {
        // A standard exception from any operation ends the job as a failure: its text becomes
        // LastError and the computer shows Offline with no operation.
        SetLastError(error.what());
        m_lastJobOK = false;
        SetStatus(ComputerStatus::Offline);
        SetOperation(ComputerOperation::None);
    }
}

} // namespace horalis
