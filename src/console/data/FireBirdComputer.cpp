/*
 * Saves and deletes one computer's row. Save takes the change bits, WriteChanges turns them into
 * an UPDATE naming only the changed columns, and a database error hands the bits back so the next
 * save writes them again.
 */
#include "console/data/FireBirdComputer.h"

#include "db/Statement.h"

#include <functional>
#include <string>

namespace horalis {

namespace {
constexpr const char* DeleteSql = "DELETE FROM Computers WHERE (ID=?)";

// "Never" is stored as NULL.
void BindMoment(db::Statement& statement, unsigned index, TDateTime moment) {
    if (IsSet(moment))
        statement.BindTimestamp(index, ToTimestamp(moment));
    else
        statement.BindNull(index);
}

} // namespace

void TFireBirdComputer::WriteChanges(db::Transaction& transaction, std::uint32_t changes) {
    // The columns in a fixed order, each with how its value is bound.
    struct Column {
        std::uint32_t bit;
        const char* name;
        std::function<void(db::Statement&, unsigned)> bind;
    };
    // This order fixes both the SET clause and the bind indexes, so the two loops below walk the
    // same array; UpdateReqd holds one value for both update marks, 1 when either is set.
    const Column columns[] = {
        {IPAddressColumn, "IPAddress",
         [&](db::Statement& s, unsigned i) { s.BindText(i, IPAddress()); }},
        {DiscoveredColumn, "Discovered",
         [&](db::Statement& s, unsigned i) { BindMoment(s, i, Discovered()); }},
        {ConnectedColumn, "Connected",
         [&](db::Statement& s, unsigned i) { BindMoment(s, i, Connected()); }},
        {TemplateIDColumn, "TemplateID",
         [&](db::Statement& s, unsigned i) { s.BindInt64(i, TemplateID()); }},
        {UpdateMarksColumn, "UpdateReqd",
         [&](db::Statement& s, unsigned i) { s.BindInt64(i, UpdateMark(0) || UpdateMark(1)); }},
        {InstalledColumn, "Installed",
         [&](db::Statement& s, unsigned i) { s.BindInt64(i, AgentInstalled() ? 1 : 0); }},
    };
    std::string sql;
    for (const Column& column : columns)
        if (changes & column.bit)
            sql += (sql.empty() ? "UPDATE Computers SET " : ", ") + std::string(column.name) + "=?";
    if (sql.empty())
        return; // touched, nothing stored changed
    sql += " WHERE (ID=?)";
    SetSQL(sql);
    db::Statement update(transaction, sql);
    unsigned index = 0;
    for (const Column& column : columns)
        if (changes & column.bit)
            column.bind(update, index++);
    // With IPAddress and Installed changed the text is "UPDATE Computers SET IPAddress=?,
    // Installed=? WHERE (ID=?)", bound at 0 and 1, with the ID at index 2.
    update.BindInt64(index, ID()).Execute();
}

bool TFireBirdComputer::Save() {
    if (!Modified())
        return true;
    // Taken before the write: a job that changes the computer meanwhile
    // marks it again, and that change is not lost.
    const std::uint32_t changes = TakeChanges();
    try {
        m_connection->Write(
            [&](db::Transaction& transaction) { WriteChanges(transaction, changes); });
        return true;
    } catch (const db::DbError& error) {
        GiveBackChanges(changes);
        // The bits go back by OR, so changes a job marked during the failed write are kept
        // alongside them.
        SetLastError(error.what());
        return false;
    }
}

void TFireBirdComputer::Delete() {
    LogStatus("Deleting for PC: " + Name());
    // The statement is recorded before the write; a database failure is not caught here and
    // reaches the caller.
    SetSQL(DeleteSql);
    m_connection->Write([&](db::Transaction& transaction) {
        db::Statement(transaction, DeleteSql).BindInt64(0, ID()).Execute();
    });
}

} // namespace horalis
