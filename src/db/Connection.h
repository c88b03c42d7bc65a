#pragma once

#include "db/ConnectionSettings.h"
#include "db/FirebirdHandle.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Firebird {
class IAttachment;
class IStatement;
} // namespace Firebird

namespace horalis::db {

class Transaction;

// One attachment to a database. Used by one thread at a time; whoever needs a
// connection of their own opens one with the same settings (they are copied,
// never shared). Every method that talks to the database throws DbError.
class Connection {
public:
    // How the engine writes changed pages. Forced waits for the disk at every
    // commit, so a crash of the machine cannot corrupt the file: what every
    // database should run with. Buffered leaves writing to the system, for
    // bulk work such as building a schema.
    enum class DiskWrites { Unchanged, Forced, Buffered };

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the database; an open attachment is closed first. A write mode
    // other than Unchanged is stored in the database (owner only).
    void Attach(const ConnectionSettings& settings, DiskWrites writes = DiskWrites::Unchanged);
    // Creates the database file (the engine refuses an existing one) with
    // UTF8 as its character set, and stays attached to it.
    void CreateDatabase(const ConnectionSettings& settings, DiskWrites writes = DiskWrites::Forced);
    // Closes the attachment, rolling back whatever is still open; never
    // throws. Nothing when not attached.
    void Detach();
    // Asks the database whether the attachment still works.
    void Ping();
    // Deletes the attached database file; the connection is closed after.
    void DropDatabase();

    bool IsOpen() const { return static_cast<bool>(m_attachment); }
    const ConnectionSettings& Settings() const { return m_settings; }
    Firebird::IAttachment* Handle() const { return m_attachment.Get(); }

    // A read-only, read-committed transaction kept open for the life of the
    // attachment, for callers that only read and run often (the server's
    // look-ups on a pooled attachment). Starting a transaction writes the
    // database's header page, which with forced writes waits for the disk;
    // a read-only read-committed one sees every commit as it happens and does
    // not hold back the removal of old row versions, so it can stay open.
    Transaction& SharedReadOnlyTransaction();

    // A prepared statement for `sql`, kept for the life of the attachment
    // (used through Statement with Preparation::Cached); the caller gets a
    // reference of its own.
    FirebirdHandle<Firebird::IStatement> CachedStatement(std::string_view sql,
                                                         Transaction& transaction);

private:
    static constexpr std::size_t MaxCachedStatements = 32;

    void Open(const ConnectionSettings& settings, bool create, DiskWrites writes);
    void DropCaches();

    FirebirdHandle<Firebird::IAttachment> m_attachment;
    ConnectionSettings m_settings;
    std::unique_ptr<Transaction> m_readOnly;
    std::map<std::string, FirebirdHandle<Firebird::IStatement>, std::less<>> m_statements;
};

} // namespace horalis::db
