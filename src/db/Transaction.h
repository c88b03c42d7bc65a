#pragma once

#include "db/FirebirdHandle.h"

namespace Firebird {
class ITransaction;
}

namespace horalis::db {

class Connection;

// How a transaction sees the data. Stated by every caller, never left to a
// default of the library.
struct TransactionOptions {
    enum class Isolation {
        // Each statement sees what others have committed when it runs; readers
        // never wait for writers.
        ReadCommitted,
        // The whole transaction sees the data as it was when it started.
        Snapshot,
    };

    Isolation isolation = Isolation::ReadCommitted;
    bool readOnly = false;
    // How long a write waits for a row locked by another transaction before
    // it fails; 0 fails at once.
    int lockTimeoutSeconds = 10;

    static TransactionOptions ReadOnlyReadCommitted() {
        return {Isolation::ReadCommitted, true, 0};
    }
    static TransactionOptions ReadWriteReadCommitted() {
        return {Isolation::ReadCommitted, false, 10};
    }
};

// One transaction on a connection. Rolled back when it ends without Commit.
// It must end before its connection does. Throws DbError.
class Transaction {
public:
    Transaction(Connection& connection, const TransactionOptions& options);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();
    // Never throws: a transaction that cannot be rolled back is dropped with
    // its connection.
    void Rollback();

    bool IsActive() const { return static_cast<bool>(m_transaction); }
    const TransactionOptions& Options() const { return m_options; }
    Connection& Owner() const { return m_connection; }
    Firebird::ITransaction* Handle() const;

private:
    Connection& m_connection;
    TransactionOptions m_options;
    FirebirdHandle<Firebird::ITransaction> m_transaction;
};

} // namespace horalis::db
