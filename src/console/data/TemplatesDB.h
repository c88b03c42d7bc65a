#pragma once

#include "console/data/StoreConnection.h"
#include "console/data/Templates.h"
#include "db/DbError.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace horalis {

// Save found that a template's row is not the one this store read: another
// console (or program) changed or deleted it since. Nothing of that template
// was written.
class TemplateConflictError : public db::DbError {
public:
    TemplateConflictError(std::string templateName, std::int64_t templateID, bool rowDeleted);

    const std::string& TemplateName() const { return m_templateName; }
    std::int64_t TemplateID() const { return m_templateID; }
    // True when the row is gone, false when it holds another revision.
    bool RowDeleted() const { return m_rowDeleted; }

private:
    std::string m_templateName;
    std::int64_t m_templateID;
    bool m_rowDeleted;
};

// The template list backed by the Templates table. Its connection is its own
// (settings copied by SetConnection, port included), opened on first use and
// kept until the store goes. Used from one thread.
class TTemplatesDB : public TTemplates {
public:
    TTemplatesDB() = default;

    // Copies the settings; an open connection is closed and reopened with
    // them on next use.
    void SetConnection(const db::ConnectionSettings& settings);

    // Replaces the list with the table's rows. The stream's info section
    // wins over the row's name, description and revision. A damaged stream
    // gives the row's values with an empty, all-blocked template. On a
    // database error: false, LastError "Cannot access templates table (%s)",
    // and the rows read so far stay.
    bool Load();

    // Writes, in list order, every new template (TemplateID -1: inserted with
    // revision 0, then its new ID is taken and it is marked modified, so the
    // next Save writes it once more) and every modified one (revision + 1,
    // written, unmarked). Each write is committed on its own. True; a
    // database error throws db::DbError and stops the walk, leaving the
    // failing template as it was.
    //
    // A changed template is written only over the row revision this store
    // last read or wrote; when another writer changed or deleted the row
    // since, TemplateConflictError is thrown instead of overwriting it.
    bool Save();

    // Deletes the row; the list is not touched. Throws db::DbError.
    void DeleteFromDB(std::int64_t id);

    const std::string& LastError() const { return m_lastError; }
    const db::ConnectionSettings& ConnectionSettings() const { return m_connection.Settings(); }

private:
    void Insert(TTimeTemplate& item);
    void Update(TTimeTemplate& item);

    StoreConnection m_connection;
    std::string m_lastError;
    // Revision column of each row as last read or written by this store. The
    // database raises it on every change of a row's Data, whoever writes.
    std::unordered_map<std::int64_t, std::int32_t> m_rowRevisions;
};

} // namespace horalis
