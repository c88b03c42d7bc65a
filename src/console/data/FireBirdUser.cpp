/*
 * Writes a user's changed columns as one UPDATE built from its change bits, and runs deletes, on
 * the connection it shares with its list.
 */
#include "console/data/FireBirdUser.h"

#include "db/Statement.h"

#include <string>

namespace horalis {

namespace {
constexpr const char* DeleteSql = "DELETE FROM Users WHERE (ID=?)";
} // namespace

void TFireBirdUser::WriteChanges(db::Transaction& transaction) {
    const std::uint32_t changes = Changes();
    std::string sql;
    // Adds "column=?" for each set bit, and the first one opens the statement; e.g. only FullName
    // and TemplateID set gives "UPDATE Users SET FullName=?, TemplateID=? WHERE (ID=?)".
    auto add = [&](std::uint32_t bit, const char* column) {
        if (changes & bit)
            sql += (sql.empty() ? "UPDATE Users SET " : ", ") + std::string(column) + "=?";
    };
    add(UserNameColumn, "UserName");
    add(FullNameColumn, "FullName");
    add(TemplateIDColumn, "TemplateID");
    if (sql.empty())
        return;
    sql += " WHERE (ID=?)";
    SetSQL(sql);
    db::Statement update(transaction, sql);
    // Values are bound in the order their columns were added, so each lands on its own
    // placeholder; the ID takes the index after the last one.
    unsigned index = 0;
    if (changes & UserNameColumn)
        update.BindText(index++, UserName());
    if (changes & FullNameColumn)
        update.BindText(index++, FullName());
    if (changes & TemplateIDColumn)
        update.BindInt64(index++, TemplateID());
    update.BindInt64(index, ID()).Execute();
}

bool TFireBirdUser::Save() {
    if (!Modified())
        return true;
    try {
        m_connection->Write([&](db::Transaction& transaction) { WriteChanges(transaction); });
        // Reached only after Write has committed, so a failed save leaves the user modified for a
        // later attempt.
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
