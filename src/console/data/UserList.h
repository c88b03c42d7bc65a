#pragma once

#include "console/data/ItemList.h"
#include "console/data/User.h"

#include <functional>
#include <memory>
#include <string>

namespace horalis {

// The user accounts the console knows. The database form
// (TFirebirdUserList) loads and inserts. Main thread only.
class TUserList : public ItemList<TUser> {
public:
    explicit TUserList(TMPManager* owner) : m_owner(owner) {}
    virtual ~TUserList() = default;
    TUserList(const TUserList&) = delete;
    TUserList& operator=(const TUserList&) = delete;

    TMPManager* Owner() const { return m_owner; }

    // A new user, appended and inserted at once. When the insert fails the
    // user stays in the list with ID -1 and LastError says why.
    TUser* Add(const std::string& userName, const std::string& fullName);
    // Deletes the row, removes (frees) the user and raises OnChange. A
    // database failure reaches the caller and the user stays. False for a
    // user that is not in this list.
    bool Delete(TUser* item);
    // Replaces the list with the table's rows; false with LastError
    // "Cannot access users table (%s)", keeping the rows read so far.
    bool Load();
    // Saves every modified user; gives how many could not be saved (each
    // keeps its LastError and stays modified).
    virtual std::size_t SaveAll();

    std::function<void(TUserList&)> OnChange;
    const std::string& SQL() const { return m_sql; }
    const std::string& LastError() const { return m_lastError; }

protected:
    virtual std::unique_ptr<TUser> NewItem() = 0;
    virtual bool InsertItem(TUser& item) = 0;
    virtual bool LoadAll() = 0;

    void SetSQL(std::string sql) { m_sql = std::move(sql); }
    void SetLastError(std::string text) { m_lastError = std::move(text); }

private:
    TMPManager* m_owner;
    std::string m_sql;
    std::string m_lastError;
};

} // namespace horalis
