#include "console/data/FireBirdComputer.h"

#include "db/Statement.h"

namespace horalis {

namespace {
constexpr const char* UpdateSql =
    "UPDATE Computers SET Computer=?, IPAddress=?, Discovered=?, Connected=?, TemplateID=?, "
    "UpdateReqd=?, Installed=? WHERE (ID=?)";
constexpr const char* DeleteSql = "DELETE FROM Computers WHERE (ID=?)";

// "Never" is stored as NULL.
void BindMoment(db::Statement& statement, unsigned index, TDateTime moment) {
    if (IsSet(moment))
        statement.BindTimestamp(index, ToTimestamp(moment));
    else
        statement.BindNull(index);
}

} // namespace

void TFireBirdComputer::WriteChanges(db::Transaction& transaction) {
    SetSQL(UpdateSql);
    db::Statement update(transaction, UpdateSql);
    update.BindText(0, Name()).BindText(1, IPAddress());
    BindMoment(update, 2, Discovered());
    BindMoment(update, 3, Connected());
    update.BindInt64(4, TemplateID())
        .BindInt64(5, UpdateMark(0) || UpdateMark(1) ? 1 : 0)
        .BindInt64(6, AgentInstalled() ? 1 : 0)
        .BindInt64(7, ID())
        .Execute();
}

bool TFireBirdComputer::Save() {
    if (!Modified())
        return true;
    try {
        // Cleared before the write: a job that changes the computer
        // meanwhile marks it again, and that change is not lost.
        SetModified(false);
        m_connection->Write([&](db::Transaction& transaction) { WriteChanges(transaction); });
        return true;
    } catch (const db::DbError& error) {
        SetModified(true);
        SetLastError(error.what());
        return false;
    }
}

void TFireBirdComputer::Delete() {
    LogStatus("Deleting for PC: " + Name());
    SetSQL(DeleteSql);
    m_connection->Write([&](db::Transaction& transaction) {
        db::Statement(transaction, DeleteSql).BindInt64(0, ID()).Execute();
    });
}

} // namespace horalis
