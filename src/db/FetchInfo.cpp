/*
 * Runs the server's two template look-ups, first the user's and then the PC's, over one connection
 * lease that a Session holds for the whole Fetch. Fetch resets both found flags and calls
 * ReadTemplate twice. Each call clears m_errorText, skips names the column cannot hold, acquires
 * the lease when first needed, runs a cached prepared query on the attachment's shared read-only
 * transaction and fills the target from the row. A DbError records its message and abandons the
 * lease, so the second look-up acquires a fresh one. SetConnection and SetConnectionProvider
 * choose where leases come from.
 */
#include "db/FetchInfo.h"

#include "core/ByteStream.h"
#include "db/DatabaseSchema.h"
#include "db/DbError.h"
#include "db/FreshConnectionProvider.h"
#include "db/Statement.h"

#include <optional>

namespace horalis {

namespace {

constexpr const char* UserQuery =
    "SELECT Users.TemplateID, Templates.TemplateName, Templates.TemplateDesc, Templates.Data, "
    "Templates.Revision FROM USERS INNER JOIN Templates ON "
    "(Templates.TemplateID=Users.TemplateID) WHERE Users.UserName_UPPER=UPPER(?)";

constexpr const char* ComputerQuery =
    "SELECT Computers.TemplateID, Templates.TemplateName, Templates.TemplateDesc, "
    "Templates.Data, Templates.Revision FROM COMPUTERS INNER JOIN Templates ON "
    "(Templates.TemplateID=Computers.TemplateID) WHERE Computers.Computer_UPPER=UPPER(?)";

} // namespace

struct TFetchInfo::Session {
    std::optional<db::ConnectionLease> lease;

    // Drops the connection after a failure that may have broken it, so the
    // next query (and the next request) gets a working one.
    void Abandon() {
        if (lease)
            lease->Discard();
        lease.reset();
    }
};

void TFetchInfo::SetConnection(const db::ConnectionSettings& settings) {
    // m_provider points into m_ownProvider, so both are replaced together here.
    m_ownProvider = std::make_unique<db::FreshConnectionProvider>(settings);
    m_provider = m_ownProvider.get();
}

void TFetchInfo::SetConnectionProvider(db::IConnectionProvider& provider) {
    // m_provider still points at the freed provider until the next line, which reassigns it at
    // once.
    m_ownProvider.reset();
    m_provider = &provider;
}

bool TFetchInfo::Fetch() {
    bool result = true;
    m_userTemplateFound = false;
    m_pcTemplateFound = false;
    Session session;
    m_userTemplateFound = ReadTemplate(session, UserQuery, m_userName, m_userTemplate);
    // ReadTemplate clears m_errorText first, so a non-empty text here means this look-up failed,
    // not merely that it found no row.
    if (!m_userTemplateFound && !m_errorText.empty())
        result = false;
    // If the user look-up abandoned the lease, this call acquires a new one.
    m_pcTemplateFound = ReadTemplate(session, ComputerQuery, m_computerName, m_pcTemplate);
    if (!m_pcTemplateFound && !m_errorText.empty())
        result = false;
    return result;
}

bool TFetchInfo::ReadTemplate(Session& session, const char* sql, const std::string& name,
                              TTimeTemplate& target) {
    m_errorText.clear();
    // Returns before m_provider is used, so an unfit name counts as not found even without
    // settings, and m_errorText stays empty.
    if (!db::DatabaseSchema::FitsNameColumn(name))
        return false;
    try {
        if (m_provider == nullptr)
            throw db::DbError("No database connection settings");
        if (!session.lease)
            session.lease.emplace(m_provider->Acquire());
        // A pooled attachment keeps its read-only transaction and prepared
        // queries from one request to the next.
        db::Statement query((*session.lease)->SharedReadOnlyTransaction(), sql,
                            db::Statement::Preparation::Cached);
        query.BindText(0, name);
        query.Open();
        // No matching row counts as not found, with m_errorText empty.
        if (!query.Fetch())
            return false;
        const std::string data = query.GetBlob("Data");
        try {
            ByteReader reader(data);
            target.LoadFromStream(reader);
        } catch (const StreamReadError&) {
            // A damaged stream: keep what could be read.
        }
        // These are set after LoadFromStream, so the row's values replace whatever the stream
        // held.
        target.SetTemplateID(query.GetInt64("TemplateID"));
        target.SetTemplateName(query.GetText("TemplateName"));
        target.SetTemplateDesc(query.GetText("TemplateDesc"));
        target.SetRevision(static_cast<std::int32_t>(query.GetInt64("Revision")));
        target.SetModified(false);
        query.Close();
        return true;
    } catch (const db::DbError& error) {
        m_errorText = error.what();
        // Later queries in this Fetch then start from a fresh lease.
        session.Abandon();
        return false;
    }
}

} // namespace horalis
