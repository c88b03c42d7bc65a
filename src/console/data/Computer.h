#pragma once

#include "console/data/DateTime.h"
#include "console/data/StatusLog.h"
#include "console/network/JobTarget.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace horalis {

class TMPManager;

// One PC of the network: what is stored of it (name, address, template,
// times, whether the agent is installed) and the live state of the remote
// work on it. The main thread edits the stored values; a job thread runs one
// remote operation at a time and writes the state (and AgentInstalled,
// Connected, the changes) meanwhile, so flags and times are atomic and texts sit
// under a small lock. The database form (TFireBirdComputer) saves and
// deletes it.
class TComputer : public TJobTarget {
public:
    explicit TComputer(TMPManager* owner);

    TMPManager* Owner() const { return m_owner; }

    // Stored values.
    std::int64_t ID() const { return m_id; }
    void SetID(std::int64_t id) { m_id = id; }
    std::string Name() const;
    std::string IPAddress() const;
    std::int32_t TemplateID() const { return m_templateId; } // -1: none
    TDateTime Discovered() const { return m_discovered; }
    TDateTime Connected() const { return m_connected; } // the agent's install
    bool AgentInstalled() const { return m_agentInstalled; }
    bool UpdateMark(int index) const { return m_updateMarks[index & 1]; }

    // Each changes nothing when the value is equal; all but SetName mark the
    // computer modified when they change it. SetName also points PCInfo at
    // the new name (forgetting what it knew) and starts the status log
    // afresh.
    void SetName(const std::string& name);
    void SetIPAddress(const std::string& address);
    void SetDiscovered(TDateTime moment);
    void SetConnected(TDateTime moment);
    void SetTemplateID(std::int32_t id);
    void SetAgentInstalled(bool installed);
    void SetUpdateMark(int index, bool set);

    // The stored values changed since the last load or save, one bit each,
    // so a save writes only those and leaves what another console changed
    // meanwhile. Touched marks a computer as worth saving without naming a
    // value (it writes nothing).
    enum Column : std::uint32_t {
        IPAddressColumn = 1u << 1,
        DiscoveredColumn = 1u << 2,
        ConnectedColumn = 1u << 3,
        TemplateIDColumn = 1u << 4,
        UpdateMarksColumn = 1u << 5,
        InstalledColumn = 1u << 6,
        Touched = 1u << 31,
    };
    bool Modified() const { return m_changed != 0; }
    // true adds Touched; false forgets every change.
    void SetModified(bool modified) {
        if (modified)
            m_changed |= Touched;
        else
            m_changed = 0;
    }
    // Takes the changes to write; a failed write gives them back.
    std::uint32_t TakeChanges() { return m_changed.exchange(0); }
    void GiveBackChanges(std::uint32_t changes) { m_changed |= changes; }

    // Live state.
    TDateTime LastActivity() const { return m_lastActivity; }
    bool LastJobOK() const { return m_lastJobOK; }
    bool Contacted() const { return m_contacted; }
    std::string RemoteFolder() const;
    // Always ends with a separator.
    void SetRemoteFolder(const std::string& path);
    std::string SQL() const;
    std::string LastError() const;

    // The upper-cased name, the key of look-ups (main thread).
    const std::string& FindKey() const { return m_findKey; }

    // The line shown for this computer in lists and progress windows.
    std::string StatusText() const;
    // A line in this PC's status log when it is on.
    void LogStatus(const std::string& text) const;
    StatusLog Log() const;

    // The remote operations, one per job type; run on a job thread.
    void CheckStatus();
    void InstallAgent();
    void RemoveAgent();
    void RefreshSettings();
    void RunJob(JobType type) override;

    // Writes the stored values when modified; true when there was nothing
    // to write or it was written. On failure: false, LastError, still
    // modified.
    virtual bool Save() = 0;
    // Deletes the row; a database failure (db::DbError) reaches the caller.
    virtual void Delete() = 0;

protected:
    void SetSQL(const std::string& sql);
    void SetLastError(const std::string& text);

private:
    // Logs `logText`, asks the PC; when it does not answer, marks it
    // offline and gives false.
    bool InterrogateAndAnswers(const std::string& logText);
    // The agent did not answer although the PC did.
    void NoteAgentNotRunning();

    TMPManager* const m_owner;
    std::int64_t m_id = -1;
    std::string m_findKey;
    std::atomic<std::int32_t> m_templateId{-1};
    std::atomic<TDateTime> m_discovered{TDateTime{}};
    std::atomic<TDateTime> m_connected{TDateTime{}};
    std::atomic<TDateTime> m_lastActivity{TDateTime{}};
    std::atomic<bool> m_agentInstalled{false};
    std::atomic<std::uint32_t> m_changed{0};
    std::atomic<bool> m_lastJobOK{false};
    std::atomic<bool> m_contacted{false};
    std::atomic<bool> m_updateMarks[2] = {false, false};

    mutable std::mutex m_mutex; // guards what follows
    std::string m_name;
    std::string m_ipAddress;
    std::string m_remoteFolder;
    std::string m_sql;
    std::string m_lastError;
    StatusLog m_log;
};

} // namespace horalis
