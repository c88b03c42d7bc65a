// The database layer through the database server over TCP on 127.0.0.1.
#include "DbTestSupport.h"

#include "console/data/TemplatesDB.h"
#include "db/ConnectionPool.h"
#include "db/DbError.h"
#include "db/FetchInfo.h"
#include "db/FirebirdDataModule.h"

#include <gtest/gtest.h>

#include <fstream>

namespace horalis {
namespace {

using test::FirebirdServer;

class FirebirdTcpTest : public ::testing::Test {
protected:
    // Each test is skipped with the reason Unavailable gives. Otherwise the folder is opened to
    // the server's account, so the server can create Horalis.fdb in it.
    void SetUp() override {
        if (const std::string reason = FirebirdServer::Unavailable(); !reason.empty())
            GTEST_SKIP() << "TCP tests skipped: " << reason;
        FirebirdServer::ShareFolder(m_folder.Path());
        m_settings = FirebirdServer::Settings(m_folder.File("Horalis.fdb"));
    }

    // A "Settings.ini" for the server, as an installation would write it.
    std::string SettingsFile(const std::string& password) {
        // No FileName is written, so the module's file is Horalis.fdb, the same file m_settings
        // names.
        const std::string file = m_folder.File("Settings.ini");
        std::ofstream(file) << "[Storage]\nHostName=127.0.0.1\nPort=" << FirebirdServer::Port
                            << "\nUser=SYSDBA\nPassword=" << password
                            << "\nPath=" << m_folder.Path().string() << "\n";
        return file;
    }

    test::TempFolder m_folder;
    db::ConnectionSettings m_settings;
};

TEST_F(FirebirdTcpTest, TheDataModuleCreatesConnectsAndUpgradesThroughTheServer) {
    TFirebirdDataModule module(SettingsFile(FirebirdServer::SysdbaPassword()));
    EXPECT_FALSE(module.ConnectionSettings().IsEmbedded());
    // Before CreateDatabase the file is missing, and the message names the same path the server
    // settings use.
    EXPECT_FALSE(module.Connect());
    EXPECT_EQ(module.LastError(), "Cannot find storage file: " + m_settings.databaseFile);
    ASSERT_TRUE(module.CreateDatabase()) << module.LastError();
    ASSERT_TRUE(module.Connect()) << module.LastError();
    EXPECT_EQ(module.GetDBVersion(), 4);
    // The module disconnects before the helper drops SETTINGS and sets version 1. It then
    // reconnects to find version 1 and upgrade it.
    module.Disconnect();
    test::RunSql(m_settings, {"DROP TABLE SETTINGS", "UPDATE SYSINT SET VERSION = 1"});
    ASSERT_TRUE(module.Connect()) << module.LastError();
    EXPECT_EQ(module.GetDBVersion(), 1);
    EXPECT_TRUE(module.UpgradeDatabase()) << module.LastError();
    EXPECT_EQ(module.GetDBVersion(), 4);
    EXPECT_TRUE(module.TableExists("SETTINGS"));
}

TEST_F(FirebirdTcpTest, AWrongPasswordIsReportedWithoutTheSecretsInTheText) {
    test::CreateDatabase(m_settings);
    const std::string wrong = "Wrong-Secret-Password-4711";
    TFirebirdDataModule module(SettingsFile(wrong));
    EXPECT_FALSE(module.Connect());
    EXPECT_EQ(module.LastError().rfind("Cannot connect to database (", 0), 0u)
        << module.LastError();
    // Neither the wrong password nor the real one may appear in the error text. The check is
    // repeated for TFetchInfo below.
    EXPECT_EQ(module.LastError().find(wrong), std::string::npos) << module.LastError();
    EXPECT_EQ(module.LastError().find(FirebirdServer::SysdbaPassword()), std::string::npos);

    TFetchInfo fetch;
    fetch.SetConnection(module.ConnectionSettings());
    fetch.SetUserName("a");
    fetch.SetComputerName("b");
    EXPECT_FALSE(fetch.Fetch());
    EXPECT_NE(fetch.ErrorText(), "");
    EXPECT_EQ(fetch.ErrorText().find(wrong), std::string::npos);
}

TEST_F(FirebirdTcpTest, LookUpsAndTheStoreWorkOverTheServer) {
    test::CreateDatabase(m_settings);
    TTemplatesDB store;
    store.SetConnection(m_settings);
    auto item = std::make_unique<TTimeTemplate>(test::MakeTemplate("Net's", "over TCP", 0));
    TTimeTemplate* added = item.get();
    store.Add(std::move(item));
    ASSERT_TRUE(store.Save());
    ASSERT_TRUE(store.Save());
    // The user name contains a quote. The look-ups below use other cases ("d'arcy", "D'ARCY"),
    // which must still find the row.
    test::InsertUser(m_settings, "D'Arcy", added->TemplateID());
    test::InsertComputer(m_settings, "pc.example.test", added->TemplateID());

    db::ConnectionPool pool(m_settings);
    // Two fetches through one pool leave exactly one idle connection, so the first fetch's
    // connection was given back and used again.
    for (int i = 0; i < 2; ++i) {
        TFetchInfo fetch;
        fetch.SetConnectionProvider(pool);
        fetch.SetUserName("d'arcy");
        fetch.SetComputerName("PC.example.test");
        ASSERT_TRUE(fetch.Fetch()) << fetch.ErrorText();
        EXPECT_TRUE(fetch.UserTemplateFound());
        EXPECT_TRUE(fetch.PCTemplateFound());
        EXPECT_EQ(fetch.UserTemplate().TemplateName(), "Net's");
        EXPECT_EQ(fetch.UserTemplate().Revision(), 1);
        EXPECT_EQ(fetch.PCTemplate().URLs(), added->URLs());
    }
    EXPECT_EQ(pool.IdleCount(), 1u);

    TTemplatesDB other;
    other.SetConnection(m_settings);
    ASSERT_TRUE(other.Load()) << other.LastError();
    ASSERT_EQ(other.Count(), 1);
    EXPECT_EQ(other.Items(0)->TemplateDesc(), "over TCP");
    // Once the template is deleted, Fetch still succeeds but finds no user template.
    other.DeleteFromDB(added->TemplateID());
    TFetchInfo after;
    after.SetConnection(m_settings);
    after.SetUserName("D'ARCY");
    EXPECT_TRUE(after.Fetch());
    EXPECT_FALSE(after.UserTemplateFound());
}

TEST_F(FirebirdTcpTest, ThePortOfTheSettingsIsUsed) {
    test::CreateDatabase(m_settings);
    db::ConnectionSettings elsewhere = m_settings;
    // Port 1 must make Fetch fail and Attach throw, which shows the settings' port is the one
    // used.
    elsewhere.port = 1; // nothing listens there
    TFetchInfo fetch;
    fetch.SetConnection(elsewhere);
    fetch.SetUserName("a");
    EXPECT_FALSE(fetch.Fetch());
    db::Connection connection;
    EXPECT_THROW(connection.Attach(elsewhere), db::DbError);
    // The same Connection object, after its failed Attach, attaches with the right settings.
    connection.Attach(m_settings);
    EXPECT_TRUE(connection.IsOpen());
}

} // namespace
} // namespace horalis
