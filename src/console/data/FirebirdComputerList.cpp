/*
 * Loads, inserts and batch-saves the rows of the Computers table through one StoreConnection that
 * the list shares with every computer it creates. LoadAll rebuilds the list inside a read
 * transaction. InsertItem writes a new row and takes its key from the RETURNING clause. SaveAll
 * takes each modified computer's change bits and writes them all in one transaction; when that
 * transaction fails, it hands the bits back and falls back to the base class's save, one computer
 * at a time.
 */
#include "console/data/FirebirdComputerList.h"

#include "console/data/FireBirdComputer.h"
#include "console/data/TextCase.h"
#include "db/Statement.h"

#include <vector>

namespace horalis {

namespace {
// TemplateID starts at -1 and UpdateReqd and Installed at 0; InsertItem sets the same -1 on the
// item after the write.
constexpr const char* InsertSql =
    "INSERT INTO Computers (Computer, IPAddress, Discovered, Connected, TemplateID, UpdateReqd, "
    "Installed) VALUES (?, ?, ?, ?, -1, 0, 0) RETURNING ID";
constexpr const char* LoadSql = "SELECT ID, Computer, IPAddress, Discovered, Connected, "
                                "TemplateID, Installed FROM Computers";

// A NULL timestamp column becomes a default TDateTime, the counterpart of binding NULL for an
// unset time on insert.
TDateTime MomentOf(const db::Statement& query, unsigned column) {
    return query.IsNull(column) ? TDateTime{} : FromTimestamp(query.GetTimestamp(column));
}
} // namespace

std::shared_ptr<TComputer> TFirebirdComputerList::NewItem() {
    auto item = std::make_shared<TFireBirdComputer>(Owner(), m_connection);
    Prepare(*item);
    return item;
}

bool TFirebirdComputerList::InsertItem(TComputer& item) {
    SetSQL(InsertSql);
    try {
        const std::int64_t id = m_connection->Write([&](db::Transaction& transaction) {
            db::Statement insert(transaction, InsertSql);
            insert.BindText(0, item.Name()).BindText(1, item.IPAddress());
            // A time that IsSet rejects is stored as NULL rather than as a timestamp.
            if (IsSet(item.Discovered()))
                insert.BindTimestamp(2, ToTimestamp(item.Discovered()));
            else
                insert.BindNull(2);
            if (IsSet(item.Connected()))
                insert.BindTimestamp(3, ToTimestamp(item.Connected()));
            else
                insert.BindNull(3);
            insert.Execute();
            // The key is read from the insert's RETURNING column inside the same transaction, so
            // it is this row's own key.
            return insert.GetInt64("ID");
        });
        item.SetID(id);
        item.SetTemplateID(-1);
        // The row now matches the item, so a later SaveAll skips it.
        item.SetModified(false);
        return true;
    } catch (const db::DbError& error) {
        SetLastError(error.what());
        return false;
    }
}

bool TFirebirdComputerList::LoadAll() {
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
                item->SetName(std::string(TrimText(query.GetText(1))));
                item->SetIPAddress(std::string(TrimText(query.GetText(2))));
                item->SetDiscovered(MomentOf(query, 3));
                item->SetConnected(MomentOf(query, 4));
                item->SetTemplateID(static_cast<std::int32_t>(query.GetInt64(5)));
                // Only the value 1 counts as installed; every other value reads as false.
                item->SetAgentInstalled(query.GetInt64(6) == 1);
                item->SetModified(false);
                Append(std::move(item));
            }
            query.Close();
        });
        return true;
    } catch (const db::DbError& error) {
        SetLastError(std::string("Cannot access computers table (") + error.what() + ")");
        return false;
    }
}

std::size_t TFirebirdComputerList::SaveAll() {
    std::vector<std::pair<TFireBirdComputer*, std::uint32_t>> changed;
    // Each modified computer is paired with the bits it gives up, and those bits, not Modified,
    // decide what WriteChanges writes.
    for (const auto& item : m_items)
        if (item->Modified())
            changed.emplace_back(static_cast<TFireBirdComputer*>(item.get()),
                                 item->TakeChanges()); // a job's change meanwhile marks it again
    if (changed.empty())
        return 0;
    try {
        m_connection->Write([&](db::Transaction& transaction) {
            for (const auto& [computer, changes] : changed)
                computer->WriteChanges(transaction, changes);
        });
    } catch (const db::DbError&) {
        // The taken bits are handed back so that the base class's one-by-one save still sees every
        // column that was not written.
        for (const auto& [computer, changes] : changed)
            computer->GiveBackChanges(changes);
        return TComputerList::SaveAll(); // one by one: the faulty rows are told apart
    }
    return 0;
}

} // namespace horalis
