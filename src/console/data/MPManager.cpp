/*
 * Builds and wires the console's central objects and drives their startup, job queueing and bulk
 * deletes. The constructor only works out file paths and creates the lists from the data module's
 * connection settings. Initialise then reads Config.ini, connects, upgrades the schema and loads
 * the lists, the templates and the settings in that order, stopping at the first failure. Jobs go
 * through Queue, which hands the job list a shared handle so that a computer outlives its job, and
 * the destructor stops the jobs before the members they use are destroyed.
 */
#include "console/data/MPManager.h"

#include "console/data/FirebirdComputerList.h"
#include "console/data/FirebirdUserList.h"
#include "console/data/StoreConnection.h"
#include "core/ThisProduct.h"
#include "db/Statement.h"
#include "platform/FileSystem.h"

#include <chrono>
#include <filesystem>

namespace horalis {

namespace {

// Adds a trailing '/' to a non-empty folder so that file names can be appended directly; e.g.
// "/var/data" becomes "/var/data/", and an empty folder stays empty.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// An empty folder means the folder that holds the running executable.
std::string ProgramFolderOr(const std::string& folder) {
    if (!folder.empty())
        return folder;
    return std::filesystem::path(platform::FileSystem().ExecutablePath()).parent_path().string();
}

// What a stop leaves a job thread to end before the manager goes on without
// it: a thread is only ever in a query that the stop has cut short.
constexpr std::chrono::seconds JobThreadsEndLimit{10};

} // namespace

TMPManager::TMPManager(Places places)
    : m_jobHelper(ProgramFolderOr(places.programFolder)),
      m_dataFolder(
          WithSeparator(places.dataFolder.empty() ? ProductDataFolder() : places.dataFolder)),
      m_settings(m_dataFolder), m_configFile(m_dataFolder + TVURedaSettings::ConfigFileName),
      m_clientIniFile(m_dataFolder + "HoraCli.ini"), m_serverIniFile(m_dataFolder + "HoraSrv.ini"),
      m_agentProgram(
          (std::filesystem::path(ProgramFolderOr(places.programFolder)) / ClientProgramName)
              .string()),
      m_dataModule(places.databaseSettingsFile.empty() ? TFirebirdDataModule::DefaultSettingsFile()
                                                       : places.databaseSettingsFile) {
    // Each job notification is relayed to OnJobsChanged when one is set; the listener is keyed by
    // this and is the first thing the destructor removes.
    m_jobHelper.AddListener(this, [this](TRemoteFunctionsHelper&, JobNotification) {
        if (OnJobsChanged)
            OnJobsChanged(*this);
    });
    const db::ConnectionSettings& connection = m_dataModule.ConnectionSettings();
    // Each list builds its own StoreConnection from these settings, so each list has its own
    // attachment.
    m_computers = std::make_unique<TFirebirdComputerList>(this, connection);
    m_users = std::make_unique<TFirebirdUserList>(this, connection);
    // A change to either list only raises ListsChanged, which the window picks up.
    m_computers->OnChange = [this](TComputerList&) { ListsChanged = true; };
    m_users->OnChange = [this](TUserList&) { ListsChanged = true; };
    m_templates.SetConnection(connection);
    m_settingsDB.SetConnection(connection);
}

TMPManager::~TMPManager() {
    m_jobHelper.RemoveListener(this);
    // When StopAllJobs returns false, the threads get up to JobThreadsEndLimit to end before the
    // data module disconnects.
    if (!m_jobHelper.StopAllJobs())
        m_jobHelper.WaitForThreads(JobThreadsEndLimit);
    m_dataModule.Disconnect();
}

bool TMPManager::ConfigExists() const {
    std::error_code ignored;
    return std::filesystem::exists(m_configFile, ignored);
}

void TMPManager::LoadSettings() {
    if (ConfigExists())
        m_settings.Load(m_configFile);
    // The remote access settings are read whether or not the file exists, and ApplyRemoteAccess
    // then passes the result to the computers.
    m_remoteAccess = TRemoteAccessSettings::Read(m_configFile);
    ApplyRemoteAccess();
}

// Each setter applies the remote access again, so the computers always get the current agent
// program and password prompt.
void TMPManager::SetAgentProgram(const std::string& fileName) {
    m_agentProgram = fileName;
    ApplyRemoteAccess();
}

void TMPManager::SetPasswordPrompt(TPasswordPrompt prompt) {
    m_passwordPrompt = std::move(prompt);
    ApplyRemoteAccess();
}

void TMPManager::ApplyRemoteAccess() {
    AgentAccess access;
    access.udpPort = m_settings.UDPPort();
    // Only a configured site has a session text of its own; asking for one
    // before would create Config.ini and pass the site as configured.
    if (m_settings.Loaded())
        access.sessionText = m_settings.SessionText();
    access.remoteHost =
        m_remoteAccess.CreateHost(m_dataFolder, m_clientIniFile, m_agentProgram, m_passwordPrompt);
    m_computers->SetAgentAccess(std::move(access));
}

bool TMPManager::Initialise() {
    // Keeps Loading() true for the whole of Initialise whichever return is taken, because the
    // destructor resets the flag.
    struct LoadingFlag {
        bool& flag;
        explicit LoadingFlag(bool& f) : flag(f) { flag = true; }
        ~LoadingFlag() { flag = false; }
    } loading(m_loading);

    m_lastError.clear();
    LoadSettings();
    if (!m_dataModule.Connect()) {
        m_lastError = m_dataModule.LastError();
        return false;
    }
    try {
        // Only a database whose version differs from CurrentVersion is upgraded; a version query
        // that throws is reported in the handler below.
        if (m_dataModule.GetDBVersion() != TFirebirdDataModule::CurrentVersion &&
            !m_dataModule.UpgradeDatabase()) {
            m_lastError = m_dataModule.LastError();
            return false;
        }
    } catch (const db::DbError& error) {
        m_lastError = std::string("Unable to determine DB version (") + error.what() + ")";
        return false;
    }
    if (!m_computers->Load()) {
        m_lastError = m_computers->LastError();
        return false;
    }
    if (!m_users->Load()) {
        m_lastError = m_users->LastError();
        return false;
    }
    // A template load does not stop Initialise; the steps before it and the settings load do.
    m_templates.Load();
    // The console password lives in the settings: unread, the console would
    // start without asking for it.
    if (!m_settingsDB.Load()) {
        m_lastError = m_settingsDB.LastError();
        return false;
    }
    return true;
}

bool TMPManager::FindOrAddComputer(const std::string& name, const std::string& ipAddress,
                                   TComputer*& computer, bool& isNew) {
    computer = m_computers->Find(name);
    // isNew is true exactly when no computer of that name was found, in any letter case.
    isNew = computer == nullptr;
    if (computer != nullptr)
        computer->SetDiscovered(Now());
    else
        computer = m_computers->Add(name, ipAddress);
    // The find is kept even when the scan was cancelled; false only tells the scan to stop.
    return !ScanCancelled;
}

bool TMPManager::FindOrAddUser(const std::string& userName, const std::string& fullName,
                               TUser*& user, bool& isNew) {
    user = m_users->Find(userName);
    isNew = user == nullptr;
    if (user == nullptr)
        user = m_users->Add(userName, fullName);
    return !ScanCancelled;
}

bool TMPManager::Queue(JobType type, TComputer& computer) {
    // A computer that has an operation, or is already queued or busy, is refused before any job is
    // made.
    if (computer.Operation() != ComputerOperation::None ||
        computer.Status() == ComputerStatus::Queued || computer.Status() == ComputerStatus::Busy)
        return false;
    // A computer that this list does not own has no shared handle and is refused.
    const std::shared_ptr<TComputer> shared = m_computers->Shared(&computer);
    if (!shared)
        return false;
    return m_jobHelper.JobList().AddJob(type, shared);
}

bool TMPManager::QueueVersionCheck(TComputer& computer) {
    return Queue(JobType::Communicate, computer);
}

bool TMPManager::QueueInstallAgent(TComputer& computer) {
    constexpr std::uint8_t AgentRunning = 3;
    // An install is refused while the PC's agent state equals AgentRunning.
    if (computer.PCInfo().AgentState() == AgentRunning)
        return false;
    return Queue(JobType::Install, computer);
}

bool TMPManager::QueueRemoveAgent(TComputer& computer) {
    return Queue(JobType::Uninstall, computer);
}

bool TMPManager::QueueRefreshSettings(TComputer& computer) {
    return Queue(JobType::Refresh, computer);
}

void TMPManager::CancelJobs() {
    // CancellingJobs() reports true only while the jobs are being stopped and the busy computers
    // waited for.
    m_cancellingJobs = true;
    m_jobHelper.StopAllJobs();
    m_computers->WaitWhileBusy();
    m_cancellingJobs = false;
}

void TMPManager::StopAll() {
    // m_stopping stays set after this; only the delete-all methods clear it, and only once their
    // delete has run.
    m_stopping = true;
    CancelJobs();
}

bool TMPManager::DeleteComputer(TComputer* computer) {
    if (computer == nullptr)
        return false;
    // The pending job is dropped first, so the job list holds no queued job for a computer that is
    // about to be deleted.
    m_jobHelper.JobList().RemovePendingJob(*computer);
    return m_computers->Delete(computer);
}

bool TMPManager::DeleteUser(TUser* user) {
    return m_users->Delete(user);
}

void TMPManager::DeleteAllRows(const char* statement) {
    // A local StoreConnection used for this one statement, separate from the lists' attachments.
    StoreConnection connection(m_dataModule.ConnectionSettings());
    connection.Write(
        [&](db::Transaction& transaction) { db::Statement(transaction, statement).Execute(); });
}

void TMPManager::DeleteAllComputers() {
    // StopAll runs first, so no job is working on a computer when the list drops it and its rows
    // are deleted.
    StopAll();
    m_computers->Clear();
    ListsChanged = true;
    DeleteAllRows("DELETE FROM Computers");
    m_stopping = false;
}

void TMPManager::DeleteAllUsers() {
    StopAll();
    m_users->Clear();
    ListsChanged = true;
    DeleteAllRows("DELETE FROM Users");
    m_stopping = false;
}

} // namespace horalis
