#include "console/data/FireBirdUser.h"

#include "db/Statement.h"

namespace horalis {

namespace {
constexpr const char* UpdateSql =
    "UPDATE Users SET UserName=?, FullName=?, TemplateID=? WHERE (ID=?)";
constexpr const char* DeleteSql = "DELETE FROM Users WHERE (ID=?)";
} // namespace

void TFireBirdUser::WriteChanges(db::Transaction& transaction) {
    SetSQL(UpdateSql);
    db::Statement(transaction, UpdateSql)
        .BindText(0, UserName())
        .BindText(1, FullName())
        .BindInt64(2, TemplateID())
        .BindInt64(3, ID())
        .Execute();
}

bool TFireBirdUser::Save() {
    if (!Modified())
        return true;
    try {
        m_connection->Write([&](db::Transaction& transaction) { WriteChanges(transaction); });
        SetModified(false);
        return true;
    } catch (const db::DbError& error) {
        SetLastError(error.what());
        return false;
    }
}

void TFireBirdUser::Delete() {
    Log().Write("Deleting for User: " + UserName());
    SetSQL(DeleteSql);
    m_connection->Write([&](db::Transaction& transaction) {
        db::Statement(transaction, DeleteSql).BindInt64(0, ID()).Execute();
    });
}

} // namespace horalis
