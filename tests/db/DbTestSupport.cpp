/*
 * Helpers that build and fill throwaway database files for the tests. A global gtest environment
 * points HORALIS_DATA_ROOT at a temporary folder. It is registered during static initialisation,
 * so it is set up before any test attaches. Every other helper attaches a connection of its own.
 * The writing helpers commit before they return, so the code under test sees their rows. The
 * insert helpers bind their values as parameters and read the new row's ID back through RETURNING.
 */
#include "DbTestSupport.h"

#include "core/ByteStream.h"
#include "db/DatabaseSchema.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace horalis::test {

namespace {

// Every test process gets its own data root, so nothing touches /var/lib and
// the embedded engine's private configuration lands in a temporary folder.
class DataRootEnvironment : public ::testing::Environment {
public:
    // Runs once per process, before the first test. The overwrite flag 1 replaces any
    // HORALIS_DATA_ROOT inherited from the shell that started the tests.
    void SetUp() override {
        m_root = std::make_unique<TempFolder>("horalis-dataroot");
        setenv("HORALIS_DATA_ROOT", m_root->Path().c_str(), 1);
    }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<TempFolder> m_root;
};

// Storing the result in a namespace-scope constant makes the registration happen before main
// reaches RUN_ALL_TESTS. gtest takes ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const g_dataRoot =
    ::testing::AddGlobalTestEnvironment(new DataRootEnvironment);

} // namespace

// Only databaseFile is filled in. Host name and port keep their defaults, which the header
// describes as embedded.
db::ConnectionSettings EmbeddedSettings(const std::string& file) {
    db::ConnectionSettings settings;
    settings.databaseFile = file;
    return settings;
}

void CreateDatabase(const db::ConnectionSettings& settings) {
    try {
        db::DatabaseSchema::CreateDatabase(settings);
    } catch (const db::DbError& error) {
        // FAIL() returns only from this helper. The fatal failure it records still makes gtest
        // skip the test body after SetUp.
        FAIL() << "cannot create " << settings.databaseFile << ": " << error.what();
    }
}

void RunSql(const db::ConnectionSettings& settings, const std::vector<std::string>& statements) {
    db::Connection connection;
    connection.Attach(settings);
    for (const std::string& sql : statements) {
        // Each statement gets its own transaction and commit. One statement's result is therefore
        // visible to the next, and a throwing statement leaves the earlier ones committed.
        db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
        db::Statement(transaction, sql).Execute();
        transaction.Commit();
    }
}

std::int64_t QueryInt(const db::ConnectionSettings& settings, const std::string& sql) {
    db::Connection connection;
    connection.Attach(settings);
    // Reads column 0 of the first row only. Further rows are ignored, and the read-only
    // transaction is never committed.
    db::Transaction transaction(connection, db::TransactionOptions::ReadOnlyReadCommitted());
    db::Statement query(transaction, sql);
    query.Open();
    // An empty result throws rather than yielding 0. COUNT(*) still returns its single row on an
    // empty table.
    if (!query.Fetch())
        throw std::runtime_error("no row from: " + sql);
    return query.GetInt64(0u);
}

TTimeTemplate MakeTemplate(const std::string& name, const std::string& desc, int revision,
                           std::vector<std::string> urls) {
    TTimeTemplate item;
    item.SetTemplateName(name);
    item.SetTemplateDesc(desc);
    item.SetRevision(revision);
    item.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    item.URLs() = std::move(urls);
    // Day d allows segment d * 3. For example, day 0 allows segment 0 and day 2 allows segment 6,
    // which FetchInfoTest checks after a fetch.
    for (int day = 0; day < TTimeTemplate::DayCount; ++day)
        item.Days(day)->SetAllowed(day * 3, true);
    return item;
}

std::string StreamOf(const TTimeTemplate& item) {
    std::string bytes;
    ByteWriter writer(bytes);
    // These bytes are the format stored in the Templates.Data column.
    item.SaveToStream(writer);
    return bytes;
}

std::int64_t InsertTemplateRow(const db::ConnectionSettings& settings, const std::string& name,
                               const std::string& desc, const std::string& data) {
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
    db::Statement insert(transaction, "INSERT INTO Templates (TemplateName, TemplateDesc, Data) "
                                      "VALUES (?, ?, ?) RETURNING TemplateID");
    // Parameters are zero-based. After Execute, the RETURNING value is read as column 0 of the
    // same statement.
    insert.BindText(0, name).BindText(1, desc).BindBlob(2, data).Execute();
    const std::int64_t id = insert.GetInt64(0u);
    transaction.Commit();
    return id;
}

namespace {

// The SQL must bind the name as parameter 0 and the template ID as parameter 1, and must return
// the new ID as its only column.
std::int64_t InsertNamed(const db::ConnectionSettings& settings, const char* sql,
                         const std::string& name, std::int64_t templateId) {
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
    db::Statement insert(transaction, sql);
    insert.BindText(0, name).BindInt64(1, templateId).Execute();
    const std::int64_t id = insert.GetInt64(0u);
    transaction.Commit();
    return id;
}

} // namespace

std::int64_t InsertUser(const db::ConnectionSettings& settings, const std::string& name,
                        std::int64_t templateId) {
    return InsertNamed(settings,
                       "INSERT INTO Users (UserName, TemplateID) VALUES (?, ?) RETURNING ID", name,
                       templateId);
}

std::int64_t InsertComputer(const db::ConnectionSettings& settings, const std::string& name,
                            std::int64_t templateId) {
    return InsertNamed(settings,
                       "INSERT INTO Computers (Computer, TemplateID) VALUES (?, ?) RETURNING ID",
                       name, templateId);
}

} // namespace horalis::test
