#pragma once

#include "console/data/StatusLog.h"

#include <cstdint>
#include <string>

namespace horalis {

class TMPManager;

// One user account of the network with its template assignment. The
// database form (TFireBirdUser) saves and deletes it. Main thread only.
class TUser {
public:
    explicit TUser(TMPManager* owner) : m_owner(owner) {}
    virtual ~TUser() = default;
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

    TMPManager* Owner() const { return m_owner; }

    std::int64_t ID() const { return m_id; }
    void SetID(std::int64_t id) { m_id = id; }
    const std::string& UserName() const { return m_userName; }
    const std::string& FullName() const { return m_fullName; }
    // -1: no template.
    std::int32_t TemplateID() const { return m_templateId; }

    // Each setter changes nothing when the value is equal, and marks the
    // user modified when it changes a stored value.
    void SetUserName(const std::string& name);
    void SetFullName(const std::string& name);
    void SetTemplateID(std::int32_t id);

    // The stored values changed since the last load or save, one bit each,
    // so a save writes only those and leaves what another console changed.
    enum Column : std::uint32_t {
        UserNameColumn = 1u << 0,
        FullNameColumn = 1u << 1,
        TemplateIDColumn = 1u << 2,
    };
    bool Modified() const { return m_changed != 0; }
    void SetModified(bool modified) {
        m_changed = modified ? UserNameColumn | FullNameColumn | TemplateIDColumn : 0u;
    }
    std::uint32_t Changes() const { return m_changed; }
    // The statement most recently run for this user, and the error of the
    // last one that failed.
    const std::string& SQL() const { return m_sql; }
    const std::string& LastError() const { return m_lastError; }
    const StatusLog& Log() const { return m_log; }
    StatusLog& Log() { return m_log; }

    // The upper-cased name, the key of look-ups.
    const std::string& FindKey() const { return m_findKey; }

    // Writes the stored values when modified; true when there was nothing
    // to write or it was written. On failure: false, LastError, still modified.
    virtual bool Save() = 0;
    // Deletes the row; a database failure (db::DbError) reaches the caller.
    virtual void Delete() = 0;

protected:
    void SetSQL(std::string sql) { m_sql = std::move(sql); }
    void SetLastError(std::string text) { m_lastError = std::move(text); }

private:
    TMPManager* m_owner;
    std::int64_t m_id = -1;
    std::string m_userName;
    std::string m_findKey;
    std::string m_fullName;
    std::int32_t m_templateId = -1;
    std::uint32_t m_changed = 0;
    std::string m_sql;
    std::string m_lastError;
    StatusLog m_log;
};

} // namespace horalis
