/*
 * Opens a Firebird transaction on a connection and ends it by commit or rollback. The constructor
 * turns TransactionOptions into a transaction parameter block and starts the transaction with it.
 * Handle refuses once the transaction has ended, and Commit relies on that to refuse a second end.
 * Client exceptions are translated into this layer's own errors. The destructor always calls
 * Rollback, so a transaction left without Commit is rolled back.
 */
#include "db/Transaction.h"

#include "db/Connection.h"
#include "db/FirebirdStatus.h"

namespace horalis::db {

Transaction::Transaction(Connection& connection, const TransactionOptions& options)
    : m_connection(connection), m_options(options) {
    if (!connection.IsOpen())
        throw DbError("Not connected to a database");
    FirebirdStatus status;
    try {
        const FirebirdHandle<Firebird::IXpbBuilder> tpb(
            FirebirdClient::Instance().Util()->getXpbBuilder(
                status.Get(), Firebird::IXpbBuilder::TPB, nullptr, 0));
        // Read committed with record versions lets a statement take the last committed version of
        // a row instead of waiting; concurrency gives the snapshot.
        if (options.isolation == TransactionOptions::Isolation::ReadCommitted) {
            tpb->insertTag(status.Get(), isc_tpb_read_committed);
            tpb->insertTag(status.Get(), isc_tpb_rec_version);
        } else {
            tpb->insertTag(status.Get(), isc_tpb_concurrency);
        }
        tpb->insertTag(status.Get(), options.readOnly ? isc_tpb_read : isc_tpb_write);
        // A positive timeout makes a write wait that many seconds for a locked row; zero or below
        // asks not to wait at all.
        if (options.lockTimeoutSeconds > 0) {
            tpb->insertTag(status.Get(), isc_tpb_wait);
            tpb->insertInt(status.Get(), isc_tpb_lock_timeout, options.lockTimeoutSeconds);
        } else {
            tpb->insertTag(status.Get(), isc_tpb_nowait);
        }
        m_transaction =
            FirebirdHandle<Firebird::ITransaction>(connection.Handle()->startTransaction(
                status.Get(), tpb->getBufferLength(status.Get()), tpb->getBuffer(status.Get())));
    } catch (const Firebird::FbException& error) {
        throw FirebirdStatus::Translate(error);
    }
}

Transaction::~Transaction() {
    Rollback();
}

Firebird::ITransaction* Transaction::Handle() const {
    if (!m_transaction)
        throw DbError("The transaction has ended");
    return m_transaction.Get();
}

void Transaction::Commit() {
    Handle(); // throws once the transaction has ended
    FirebirdStatus status;
    try {
        m_transaction.End([&](Firebird::ITransaction* open) { open->commit(status.Get()); });
    } catch (const Firebird::FbException& error) {
        // Still active: the caller may roll back (or the destructor will).
        throw FirebirdStatus::Translate(error);
    }
}

void Transaction::Rollback() {
    EndOrRelease(m_transaction, [](auto* open, auto* status) { open->rollback(status); });
}

} // namespace horalis::db
