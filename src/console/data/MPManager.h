#pragma once

#include "console/data/ComputerList.h"
#include "console/data/SettingsDB.h"
#include "console/data/TemplatesDB.h"
#include "console/data/UserList.h"
#include "console/data/VURedaSettings.h"
#include "console/network/RemoteAccessSettings.h"
#include "console/network/RemoteFunctionsHelper.h"
#include "db/FirebirdDataModule.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace horalis {

// The one object behind the console: it owns the settings, the database
// module, the computer and user lists, the template store, the console
// password and the job machinery, and every window works through it.
// Main thread only, except ScanCancelled (set by the scan's dialog while the
// scan thread asks it).
class TMPManager {
public:
    struct Places {
        // The console's data folder (Config.ini, the prepared settings
        // files); empty: the product data folder.
        std::string dataFolder;
        // "Settings.ini" with the database settings; empty: the usual one.
        std::string databaseSettingsFile;
        // Where "TuneApp.ini" is looked for; empty: the program's folder.
        std::string programFolder;
    };

    // Builds everything without touching a file or the database.
    explicit TMPManager(Places places = {});
    // Stops the jobs (and waits for their threads) before anything they
    // could use goes, then frees the rest.
    ~TMPManager();
    TMPManager(const TMPManager&) = delete;
    TMPManager& operator=(const TMPManager&) = delete;

    // Reads Config.ini, connects, upgrades an older schema, loads the
    // computers, the users, the templates and the console password. False
    // with LastError on the first step that fails.
    bool Initialise();
    const std::string& LastError() const { return m_lastError; }

    bool ConfigExists() const;
    // Reads Config.ini when it exists and hands the agent settings and the
    // remote access (section "Remote Access": SSH unless switched off) to
    // the computers.
    void LoadSettings();
    // Asks for a PC's password when the console's key does not open it;
    // called on job threads. Without one, such PCs are refused.
    void SetPasswordPrompt(TPasswordPrompt prompt);
    // The agent program that remote installs copy; HoraCli in the program
    // folder unless set.
    void SetAgentProgram(const std::string& fileName);
    const std::string& AgentProgram() const { return m_agentProgram; }
    const TRemoteAccessSettings& RemoteAccess() const { return m_remoteAccess; }

    // A scan's find: an existing computer (any letter case) gets its
    // Discovered time refreshed; a new one is added and inserted. The result
    // is false once the scan was cancelled (the find is still taken).
    bool FindOrAddComputer(const std::string& name, const std::string& ipAddress,
                           TComputer*& computer, bool& isNew);
    // The same for users; a user found again is left as it is.
    bool FindOrAddUser(const std::string& userName, const std::string& fullName, TUser*& user,
                       bool& isNew);

    // True when the job was queued (or started). Refused while the computer
    // has an operation, is queued or busy; an install also while its agent
    // runs.
    bool QueueVersionCheck(TComputer& computer);
    bool QueueInstallAgent(TComputer& computer);
    bool QueueRemoveAgent(TComputer& computer);
    bool QueueRefreshSettings(TComputer& computer);

    // Stops every job and waits for the computers still busy.
    void CancelJobs();
    void StopAll();

    // Drops the computer's queued job, then deletes it (refused while an
    // operation runs on it). A database failure reaches the caller.
    bool DeleteComputer(TComputer* computer);
    bool DeleteUser(TUser* user);
    // Stops all jobs, empties the list and deletes every row in one
    // transaction. A database failure reaches the caller (the list is empty
    // by then and Stopping stays set).
    void DeleteAllComputers();
    void DeleteAllUsers();

    TTemplatesDB& Templates() { return m_templates; }
    // The account a remotely installed agent runs as: empty, the system's.
    std::string GetServiceUserName() const { return {}; }
    std::string GetServicePassword() const { return {}; }

    // Relays the job notifications waiting to the listeners (OnJobsChanged
    // among them) on the calling thread, the owner's; how many there were.
    std::size_t DrainJobNotifications() { return m_jobHelper.DrainNotifications(); }

    TVURedaSettings& Settings() { return m_settings; }
    TFirebirdDataModule& DataModule() { return m_dataModule; }
    TComputerList& Computers() { return *m_computers; }
    TUserList& Users() { return *m_users; }
    TSettingsDB& SettingsDB() { return m_settingsDB; }
    TRemoteFunctionsHelper& JobHelper() { return m_jobHelper; }

    const std::string& DataFolder() const { return m_dataFolder; }
    const std::string& ConfigFile() const { return m_configFile; }
    const std::string& ClientIniFile() const { return m_clientIniFile; }
    const std::string& ServerIniFile() const { return m_serverIniFile; }

    // Set when a list changes; the window clears it after refreshing.
    bool ListsChanged = false;
    bool Loading() const { return m_loading; }
    std::atomic<bool> ScanCancelled{false};
    bool Stopping() const { return m_stopping; }
    bool CancellingJobs() const { return m_cancellingJobs; }
    std::function<void(TMPManager&)> OnJobsChanged;

private:
    bool Queue(JobType type, TComputer& computer);
    // Hands the computers how to reach agents and PCs: the agents' port,
    // the site's session text and a remote host, all from the current settings.
    void ApplyRemoteAccess();
    // Runs `statement` (a delete of every row) in a transaction of its own.
    void DeleteAllRows(const char* statement);

    // Declared first, so destroyed last; the destructor has ended the jobs
    // before anything else goes.
    TRemoteFunctionsHelper m_jobHelper;
    std::string m_dataFolder;
    TVURedaSettings m_settings;
    std::string m_configFile;
    std::string m_clientIniFile;
    std::string m_serverIniFile;
    std::string m_agentProgram;
    TRemoteAccessSettings m_remoteAccess;
    TPasswordPrompt m_passwordPrompt;
    TFirebirdDataModule m_dataModule;
    std::unique_ptr<TComputerList> m_computers;
    std::unique_ptr<TUserList> m_users;
    TTemplatesDB m_templates;
    TSettingsDB m_settingsDB;
    std::string m_lastError;
    bool m_loading = false;
    bool m_stopping = false;
    bool m_cancellingJobs = false;
};

} // namespace horalis
