#pragma once

#include "console/data/Computer.h"
#include "console/data/ItemList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace horalis {

class IRemoteHost;

// How the agents of this site are asked (the console settings), handed to
// every computer of the list.
struct AgentAccess {
    std::uint16_t udpPort = 0; // 0: the default port
    std::string sessionText;   // empty: the default text
    std::shared_ptr<const IRemoteHost> remoteHost;
};

// The PCs the console knows. The database form (TFirebirdComputerList)
// loads and inserts. Main thread only; job threads reach single computers,
// never the list.
class TComputerList : public ItemList<TComputer> {
public:
    explicit TComputerList(TMPManager* owner) : m_owner(owner) {}
    virtual ~TComputerList() = default;
    TComputerList(const TComputerList&) = delete;
    TComputerList& operator=(const TComputerList&) = delete;

    TMPManager* Owner() const { return m_owner; }

    // Applies to the computers there are and to every one made later.
    void SetAgentAccess(AgentAccess access);
    const AgentAccess& Access() const { return m_access; }

    // A new computer (discovered now, agent never installed), appended and
    // inserted at once. When the insert fails it stays in the list with
    // ID -1 and LastError says why.
    TComputer* Add(const std::string& name, const std::string& ipAddress);
    // Refused (false) while an operation runs on the computer, and for a
    // computer that is not in this list (a job that still holds it keeps it
    // alive until the job ends). Otherwise marks it as being
    // deleted, deletes the row, removes it and raises OnChange. A database
    // failure reaches the caller; the computer then stays, marked.
    bool Delete(TComputer* item);
    // Replaces the list with the table's rows; false with LastError
    // "Cannot access computers table (%s)", keeping the rows read so far.
    bool Load();
    // Saves every modified computer; gives how many could not be saved.
    virtual std::size_t SaveAll();
    // Waits, computer by computer, while a job works on it: 300 ms at a
    // time, at most 2.7 s for each.
    void WaitWhileBusy() const;

    std::function<void(TComputerList&)> OnChange;
    const std::string& SQL() const { return m_sql; }
    const std::string& LastError() const { return m_lastError; }

protected:
    virtual std::shared_ptr<TComputer> NewItem() = 0;
    virtual bool InsertItem(TComputer& item) = 0;
    virtual bool LoadAll() = 0;
    // Gives a new computer the agent access of the list.
    void Prepare(TComputer& item) const;

    void SetSQL(std::string sql) { m_sql = std::move(sql); }
    void SetLastError(std::string text) { m_lastError = std::move(text); }

private:
    TMPManager* m_owner;
    AgentAccess m_access;
    std::string m_sql;
    std::string m_lastError;
};

} // namespace horalis
