#pragma once

#include "console/data/StoreConnection.h"
#include "console/data/Templates.h"

#include <cstdint>
#include <string>

namespace horalis {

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
    // database error (also: a changed template whose row has been deleted)
    // throws db::DbError and stops the walk.
    bool Save();

    // Deletes the row; the list is not touched. Throws db::DbError.
    void DeleteFromDB(std::int64_t id);

    const std::string& LastError() const { return m_lastError; }
    const db::ConnectionSettings& ConnectionSettings() const { return m_connection.Settings(); }

private:
    StoreConnection m_connection;
    std::string m_lastError;
};

} // namespace horalis
