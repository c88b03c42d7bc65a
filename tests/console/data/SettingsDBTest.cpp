// The console password in the SETTINGS table.
#include "DbTestSupport.h"

#include "console/data/SettingsDB.h"
#include "core/TextCipher.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <gtest/gtest.h>

#include <memory>

namespace horalis {
namespace {

// m_settings is set in SetUp rather than at declaration, and the database is created there for
// each test.
class SettingsDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
        test::CreateDatabase(m_settings);
    }

    // The one row's PW as stored (blanks and all), and how many rows there are.
    std::string StoredPW() const {
        // Reads through a connection of its own, so it sees only what a save committed. The cast
        // keeps the CHAR padding, and an empty table gives an empty text.
        db::Connection connection;
        connection.Attach(m_settings);
        db::Transaction transaction(connection, db::TransactionOptions::ReadOnlyReadCommitted());
        db::Statement query(transaction, "SELECT CAST(PW AS VARCHAR(100)) AS PW FROM Settings");
        query.Open();
        return query.Fetch() ? query.GetText("PW") : std::string();
    }
    std::int64_t Rows() const {
        return test::QueryInt(m_settings, "SELECT COUNT(*) FROM Settings");
    }

    // Load's failure is only expected, not asserted, as ASSERT can't be used in a function that
    // returns a value; the store is returned either way.
    std::unique_ptr<TSettingsDB> Loaded() const {
        auto store = std::make_unique<TSettingsDB>();
        store->SetConnection(m_settings);
        EXPECT_TRUE(store->Load()) << store->LastError();
        return store;
    }

    test::TempFolder m_folder;
    db::ConnectionSettings m_settings;
};

// Save with nothing modified writes no row. The first save that has something to write inserts the
// row, and later saves update it, so Rows stays 1.
TEST_F(SettingsDBTest, AnEmptyTableGetsItsRowAtTheFirstSaveAndUpdatesAfter) {
    TSettingsDB store;
    store.SetConnection(m_settings);
    ASSERT_TRUE(store.Load()) << store.LastError();
    EXPECT_FALSE(store.UsePassword());
    EXPECT_FALSE(store.HasPassword());
    EXPECT_FALSE(store.Modified());
    EXPECT_TRUE(store.Save()) << "nothing to write";
    EXPECT_EQ(Rows(), 0);

    store.SetUsePassword(true);
    ASSERT_TRUE(store.SetPassword("Geheim 1"));
    EXPECT_TRUE(store.Modified());
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(store.Modified());
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT USEPW FROM Settings"), 1);

    const auto read = Loaded();
    EXPECT_TRUE(read->UsePassword());
    EXPECT_TRUE(read->HasPassword());
    EXPECT_TRUE(read->CheckPassword("Geheim 1"));
    EXPECT_FALSE(read->CheckPassword("geheim 1"));
    EXPECT_FALSE(read->CheckPassword(""));

    ASSERT_TRUE(read->SetPassword("Zweites"));
    read->SetUsePassword(false);
    ASSERT_TRUE(read->Save());
    EXPECT_EQ(Rows(), 1);
    const auto again = Loaded();
    EXPECT_FALSE(again->UsePassword());
    EXPECT_TRUE(again->CheckPassword("Zweites"));
    EXPECT_FALSE(again->CheckPassword("Geheim 1"));
}

// The stored text starts with the hash's format name and never holds the password; CHAR(100) pads
// it to 100 characters.
TEST_F(SettingsDBTest, OnlyASaltedHashIsStored) {
    TSettingsDB store;
    store.SetConnection(m_settings);
    ASSERT_TRUE(store.SetPassword("Geheim 1"));
    ASSERT_TRUE(store.Save());
    const std::string first = StoredPW();
    EXPECT_EQ(first.find("Geheim"), std::string::npos) << first;
    EXPECT_EQ(first.rfind("pbkdf2-sha256$", 0), 0u) << first;
    EXPECT_EQ(first.size(), 100u) << "CHAR(100) pads with blanks, which Load trims";

    // The same password again changes nothing; another password gets a new salt.
    const auto read = Loaded();
    // Setting the stored password again leaves the store unmodified. Going through another
    // password and back does write, with a new salt, so the stored text changes.
    ASSERT_TRUE(read->SetPassword("Geheim 1"));
    EXPECT_FALSE(read->Modified());
    ASSERT_TRUE(read->SetPassword("Other"));
    ASSERT_TRUE(read->SetPassword("Geheim 1"));
    ASSERT_TRUE(read->Save());
    EXPECT_NE(StoredPW(), first);
    EXPECT_TRUE(Loaded()->CheckPassword("Geheim 1"));
}

// An empty password is stored as blanks only; afterwards only the empty text passes, and a single
// blank doesn't.
TEST_F(SettingsDBTest, AnEmptyPasswordIsStoredAsNoPassword) {
    TSettingsDB store;
    store.SetConnection(m_settings);
    store.SetUsePassword(true);
    ASSERT_TRUE(store.SetPassword(""));
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(StoredPW().find_first_not_of(' '), std::string::npos);
    const auto read = Loaded();
    EXPECT_FALSE(read->HasPassword());
    EXPECT_TRUE(read->CheckPassword(""));
    EXPECT_FALSE(read->CheckPassword(" "));
    EXPECT_FALSE(read->CheckPassword("x"));
}

// A PW value that is not a hash in the expected form gives no password and matches nothing, not
// even its own text. A save of other settings leaves it as stored, and only a new password
// replaces it.
TEST_F(SettingsDBTest, APasswordInAnotherFormOpensNothingAndIsKeptAsItIs) {
    // As an older console stored it: enciphered, readable by anyone with its key.
    const std::string old = EncipherText("Geheim 1", "Horalis.console.password.key");
    test::RunSql(m_settings, {"INSERT INTO Settings (USEPW, PW) VALUES (1, '" + old + "')"});
    const auto loaded = Loaded();
    TSettingsDB& store = *loaded;
    EXPECT_TRUE(store.UsePassword());
    EXPECT_FALSE(store.HasPassword());
    EXPECT_FALSE(store.CheckPassword("Geheim 1"));
    EXPECT_FALSE(store.CheckPassword(""));
    EXPECT_FALSE(store.CheckPassword(old));

    store.SetUsePassword(false);
    ASSERT_TRUE(store.Save());
    // Compared by prefix, since the column pads the text with blanks.
    EXPECT_EQ(StoredPW().substr(0, old.size()), old);
    EXPECT_EQ(Rows(), 1);

    const auto renewed = Loaded();
    ASSERT_TRUE(renewed->SetPassword("Geheim 1"));
    EXPECT_TRUE(renewed->Modified());
    ASSERT_TRUE(renewed->Save());
    EXPECT_TRUE(Loaded()->CheckPassword("Geheim 1"));
}

// With the table gone, Load returns false with an error that starts "Cannot access settings table
// (", names the table and closes the bracket. Save throws DbError instead, and the store stays
// modified.
TEST_F(SettingsDBTest, AMissingTableIsReportedByLoadAndRaisedBySave) {
    test::RunSql(m_settings, {"DROP TABLE SETTINGS"});
    TSettingsDB store;
    store.SetConnection(m_settings);
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.LastError().rfind("Cannot access settings table (", 0), 0u)
        << store.LastError();
    EXPECT_EQ(store.LastError().back(), ')');
    EXPECT_NE(store.LastError().find("SETTINGS"), std::string::npos) << store.LastError();
    store.SetUsePassword(true);
    EXPECT_THROW(store.Save(), db::DbError);
    EXPECT_TRUE(store.Modified());
}

} // namespace
} // namespace horalis
