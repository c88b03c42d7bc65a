#pragma once

#include "db/Connection.h"
#include "db/ConnectionSettings.h"
#include "db/DbError.h"
#include "db/Transaction.h"

#include <type_traits>
#include <utility>

namespace horalis {

// The own database connection of one of the console's stores: its settings
// are copied from the manager's (port included), it is attached on first use
// and kept until the store goes. The user and computer lists share theirs
// with their items, so saving ten thousand items attaches once. Used from
// one thread.
class StoreConnection {
public:
    StoreConnection() = default;
    explicit StoreConnection(const db::ConnectionSettings& settings) : m_settings(settings) {}

    // Copies the settings; an open connection is closed and reopened with
    // them on next use.
    void SetSettings(const db::ConnectionSettings& settings);
    const db::ConnectionSettings& Settings() const { return m_settings; }

    // The attached connection. Throws db::DbError.
    db::Connection& Open();
    // After `error`: a connection it may have broken is closed, so the next
    // use attaches anew.
    void DropIfLost(const db::DbError& error);

    // Runs `work(transaction)` in a read-write transaction and commits it;
    // a db::DbError (rolled back) reaches the caller.
    template <typename Work> decltype(auto) Write(Work&& work) {
        return Run(db::TransactionOptions::ReadWriteReadCommitted(), std::forward<Work>(work));
    }
    template <typename Work> decltype(auto) Read(Work&& work) {
        return Run(db::TransactionOptions::ReadOnlyReadCommitted(), std::forward<Work>(work));
    }

private:
    template <typename Work> decltype(auto) Run(const db::TransactionOptions& options, Work&& work) {
        try {
            db::Transaction transaction(Open(), options);
            if constexpr (std::is_void_v<decltype(work(transaction))>) {
                work(transaction);
                transaction.Commit();
            } else {
                auto result = work(transaction);
                transaction.Commit();
                return result;
            }
        } catch (const db::DbError& error) {
            DropIfLost(error);
            throw;
        }
    }

    db::ConnectionSettings m_settings;
    db::Connection m_connection;
};

} // namespace horalis
