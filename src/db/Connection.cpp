/*
 * Wraps one Firebird attachment opened through the shared FirebirdClient, together with two caches
 * that live only as long as it: prepared statements keyed by their SQL text, and a read-only
 * transaction. Attach and CreateDatabase both go through Open. Detach and DropDatabase empty the
 * caches before ending the attachment, since the statements and the transaction belong to it.
 * Engine errors arrive as Firebird::FbException, and FirebirdStatus::Translate turns them into
 * DbError.
 */
#include "db/Connection.h"

#include "db/FirebirdStatus.h"
#include "db/Transaction.h"

#include <string>

namespace horalis::db {

namespace {

// Connections always talk UTF8: names, descriptions and site patterns are
// UTF-8 bytes on this platform.
constexpr const char* ConnectionCharset = "UTF8";

// A password could only reach a message through a careless engine or plugin;
// make sure it never does. Short ones are left, since they would match
// ordinary words of the message.
std::string WithoutSecret(std::string text, const std::string& secret) {
    if (secret.size() < 4)
        return text;
    // Searching resumes three bytes after the match, just past the inserted "***": with secret
    // "abcd", "x abcd abcd" becomes "x *** ***".
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

} // namespace

Connection::Connection() = default;

Connection::~Connection() {
    Detach();
}

void Connection::Attach(const ConnectionSettings& settings, DiskWrites writes) {
    Open(settings, false, writes);
}

void Connection::CreateDatabase(const ConnectionSettings& settings, DiskWrites writes) {
    Open(settings, true, writes);
}

void Connection::Open(const ConnectionSettings& settings, bool create, DiskWrites writes) {
    // Closing first also drops the old attachment's statement cache and shared transaction, so
    // nothing prepared for one database is reused on another.
    Detach();
    FirebirdClient& client = FirebirdClient::Instance();
    // For an embedded database, the engine setup error recorded by FirebirdClient is reported as
    // it stands, before any attach is tried.
    if (settings.IsEmbedded() && !client.EngineSetupError().empty())
        throw DbError(client.EngineSetupError());
    if (settings.databaseFile.empty())
        throw DbError("No database file given");
    FirebirdStatus status;
    try {
        const FirebirdHandle<Firebird::IXpbBuilder> dpb(
            client.Util()->getXpbBuilder(status.Get(), Firebird::IXpbBuilder::DPB, nullptr, 0));
        dpb->insertString(status.Get(), isc_dpb_user_name, settings.user.c_str());
        if (!settings.IsEmbedded())
            dpb->insertString(status.Get(), isc_dpb_password, settings.password.c_str());
        dpb->insertString(status.Get(), isc_dpb_lc_ctype, ConnectionCharset);
        // Unchanged leaves isc_dpb_force_write out entirely, so the mode stored in the database
        // stays as it is.
        if (writes != DiskWrites::Unchanged)
            dpb->insertInt(status.Get(), isc_dpb_force_write, writes == DiskWrites::Forced ? 1 : 0);
        if (create) {
            // Only a new database gets a default character set and SQL dialect 3; on attach, the
            // file keeps its own.
            dpb->insertString(status.Get(), isc_dpb_set_db_charset, ConnectionCharset);
            dpb->insertInt(status.Get(), isc_dpb_sql_dialect, 3);
        }
        const std::string target = settings.ConnectString();
        const unsigned length = dpb->getBufferLength(status.Get());
        const unsigned char* buffer = dpb->getBuffer(status.Get());
        m_attachment = FirebirdHandle<Firebird::IAttachment>(
            create
                ? client.Provider()->createDatabase(status.Get(), target.c_str(), length, buffer)
                : client.Provider()->attachDatabase(status.Get(), target.c_str(), length, buffer));
    } catch (const Firebird::FbException& error) {
        const DbError translated = FirebirdStatus::Translate(error);
        // The translated message and code are kept, with any copy of the password masked.
        throw DbError(WithoutSecret(translated.what(), settings.password), translated.Code());
    }
    // Settings change only once the engine has accepted the attachment; after a failure the
    // connection is closed and Settings still shows the previous ones.
    m_settings = settings;
}

void Connection::DropCaches() {
    for (auto& [sql, statement] : m_statements)
        EndOrRelease(statement, [](auto* open, auto* status) { open->free(status); });
    m_statements.clear();
    if (m_readOnly) {
        try {
            m_readOnly->Commit();
        } catch (const DbError&) {
        }
        m_readOnly.reset(); // rolls back when the commit failed
    }
}

Transaction& Connection::SharedReadOnlyTransaction() {
    // A transaction that has ended is replaced by a new one, so callers always get an active
    // transaction.
    if (!m_readOnly || !m_readOnly->IsActive())
        m_readOnly =
            std::make_unique<Transaction>(*this, TransactionOptions::ReadOnlyReadCommitted());
    return *m_readOnly;
}

FirebirdHandle<Firebird::IStatement> Connection::CachedStatement(std::string_view sql,
                                                                 Transaction& transaction) {
    if (!m_attachment)
        throw DbError("Not connected to a database");
    // std::less<> lets the string_view find the key without building a std::string. A hit returns
    // a new reference to the cached statement.
    if (const auto found = m_statements.find(sql); found != m_statements.end())
        return found->second.Share();
    FirebirdStatus status;
    FirebirdHandle<Firebird::IStatement> statement;
    try {
        statement = FirebirdHandle<Firebird::IStatement>(m_attachment->prepare(
            status.Get(), transaction.Handle(), static_cast<unsigned>(sql.size()), sql.data(), 3,
            Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    } catch (const Firebird::FbException& error) {
        throw FirebirdStatus::Translate(error);
    }
    if (m_statements.size() >= MaxCachedStatements)
        return statement; // not kept: the caller's reference is the only one
    m_statements.emplace(std::string(sql), statement.Share());
    return statement;
}

void Connection::Detach() {
    if (!m_attachment)
        return;
    DropCaches();
    // A broken attachment cannot be detached cleanly; it is just let go.
    EndOrRelease(m_attachment, [](auto* open, auto* status) { open->detach(status); });
}

void Connection::DropDatabase() {
    if (!m_attachment)
        throw DbError("Not connected to a database");
    DropCaches();
    FirebirdStatus status;
    try {
        m_attachment.End([&](Firebird::IAttachment* open) { open->dropDatabase(status.Get()); });
    } catch (const Firebird::FbException& error) {
        throw FirebirdStatus::Translate(error);
    }
}

void Connection::Ping() {
    if (!m_attachment)
        throw DbError("Not connected to a database");
    FirebirdStatus status;
    try {
        m_attachment->ping(status.Get());
    } catch (const Firebird::FbException& error) {
        throw FirebirdStatus::Translate(error);
    }
}

} // namespace horalis::db
