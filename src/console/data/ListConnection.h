#pragma once

#include "db/Connection.h"
#include "db/ConnectionSettings.h"
#include "db/DbError.h"
#include "db/Transaction.h"

#include <utility>

namespace horalis {

// The attachment a list and its items share: opened on first use with a copy
// of the main connection's settings and kept, so that saving ten thousand
// items does not attach ten thousand times; closed after a failure that may
// have broken it, so the next use opens a fresh one. Used from the console's
// main thread only.
class ListConnection {
public:
    explicit ListConnection(db::ConnectionSettings settings) : m_settings(std::move(settings)) {}

    const db::ConnectionSettings& Settings() const { return m_settings; }

    // Runs `work(transaction)` in a read-write transaction and commits it;
    // a db::DbError (rolled back) reaches the caller.
    template <typename Work> decltype(auto) Write(Work&& work) {
        return Run(db::TransactionOptions::ReadWriteReadCommitted(), std::forward<Work>(work));
    }
    template <typename Work> decltype(auto) Read(Work&& work) {
        return Run(db::TransactionOptions::ReadOnlyReadCommitted(), std::forward<Work>(work));
    }

    void Close() { m_connection.Detach(); }

private:
    template <typename Work> decltype(auto) Run(const db::TransactionOptions& options, Work&& work) {
        try {
            if (!m_connection.IsOpen())
                m_connection.Attach(m_settings);
            db::Transaction transaction(m_connection, options);
            if constexpr (std::is_void_v<decltype(work(transaction))>) {
                work(transaction);
                transaction.Commit();
            } else {
                auto result = work(transaction);
                transaction.Commit();
                return result;
            }
        } catch (const db::DbError& error) {
            if (error.ConnectionLost())
                m_connection.Detach();
            throw;
        }
    }

    db::ConnectionSettings m_settings;
    db::Connection m_connection;
};

} // namespace horalis
