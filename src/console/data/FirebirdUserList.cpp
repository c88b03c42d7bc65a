/*
 * Loads, inserts and batch-saves the rows of the Users table through one StoreConnection that the
 * list shares with every user it creates. Unlike the computer list, SaveAll takes no change bits:
 * each user writes from its own Changes. Every user is marked unmodified only after the whole
 * transaction has committed.
 */
#include "console/data/FirebirdUserList.h"

#include "console/data/FireBirdUser.h"
#include "console/data/TextCase.h"
#include "db/Statement.h"

#include <vector>

namespace horalis {

namespace {
// Every new user starts with TemplateID -1, and InsertItem sets the same value on the item after
// the insert.
constexpr const char* InsertSql =
    "INSERT INTO Users (UserName, FullName, TemplateID) VALUES (?, ?, -1) RETURNING ID";
constexpr const char* LoadSql = "SELECT ID, UserName, FullName, TemplateID FROM Users";
} // namespace

std::unique_ptr<TUser> TFirebirdUserList::NewItem() {
    return std::make_unique<TFireBirdUser>(Owner(), m_connection);
}

bool TFirebirdUserList::InsertItem(TUser& item) {
    SetSQL(InsertSql);
    try {
        // The key comes back from the insert itself: reading the generator
        // afterwards could see another console's insert.
        const std::int64_t id = m_connection->Write([&](db::Transaction& transaction) {
            db::Statement insert(transaction, InsertSql);
            insert.BindText(0, item.UserName()).BindText(1, item.FullName()).Execute();
            return insert.GetInt64("ID");
        });
        item.SetID(id);
        item.SetTemplateID(-1);
        item.SetModified(false);
        return true;
    } catch (const db::DbError& error) {
        SetLastError(error.what());
        return false;
    }
}

bool TFirebirdUserList::LoadAll() {
    // The list is emptied first; a failure part way through leaves it holding only the rows
    // fetched before the error.
    Clear();
    SetSQL(LoadSql);
    try {
        m_connection->Read([&](db::Transaction& transaction) {
            db::Statement query(transaction, LoadSql);
            query.Open();
            while (query.Fetch()) {
                auto item = NewItem();
                item->SetID(query.GetInt64(0));
                item->SetUserName(std::string(TrimText(query.GetText(1))));
                item->SetFullName(std::string(TrimText(query.GetText(2))));
                item->SetTemplateID(static_cast<std::int32_t>(query.GetInt64(3)));
                item->SetModified(false);
                Append(std::move(item));
            }
            query.Close();
        });
        return true;
    } catch (const db::DbError& error) {
        SetLastError(std::string("Cannot access users table (") + error.what() + ")");
        return false;
    }
}

std::size_t TFirebirdUserList::SaveAll() {
    // Plain pointers are enough here, because the list keeps owning every user for the whole save.
    std::vector<TFireBirdUser*> changed;
    for (const auto& item : m_items)
        if (item->Modified())
            changed.push_back(static_cast<TFireBirdUser*>(item.get()));
    if (changed.empty())
        return 0;
    try {
        m_connection->Write([&](db::Transaction& transaction) {
            for (TFireBirdUser* user : changed)
                user->WriteChanges(transaction);
        });
    } catch (const db::DbError&) {
        // Modified is still set on every user at this point, so the base class's save retries each
        // of them.
        return TUserList::SaveAll(); // one by one: the faulty rows are told apart
    }
    for (TFireBirdUser* user : changed)
        user->SetModified(false);
    return 0;
}

} // namespace horalis
