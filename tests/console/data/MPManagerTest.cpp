// The console manager on a real database file: start-up, scans' finds,
// queue refusals, deletes.
#include "DbTestSupport.h"

#include "console/data/MPManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace horalis {
namespace {

// SetUp writes Settings.ini pointing at the new database, which is where the manager finds it on
// Initialise.
class MPManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateDatabase(settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(SettingsFile(), settings));
    }

    std::string SettingsFile() const { return folder.File("Settings.ini"); }
    // Data folder, settings file and program folder, in that order. The data folder is never
    // created here, and Config.ini is looked for inside it.
    TMPManager::Places Places() const {
        return {folder.File("data"), SettingsFile(), folder.File("program")};
    }
    std::int64_t Count(const std::string& sql) { return test::QueryInt(settings, sql); }

    test::TempFolder folder;
    db::ConnectionSettings settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
};

// Initialise loads computers, users and templates from the database. With no Config.ini in the
// data folder, ConfigExists is false, while ConfigFile still names where the file would be.
TEST_F(MPManagerTest, StartsWithTheStoredListsAndTemplates) {
    const std::int64_t templateId = test::InsertTemplateRow(
        settings, "Lab", "", test::StreamOf(test::MakeTemplate("Lab", "", 1)));
    test::InsertUser(settings, "alice", templateId);
    test::InsertComputer(settings, "pc1", -1);
    TMPManager manager(Places());
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    EXPECT_FALSE(manager.Loading());
    EXPECT_EQ(manager.Computers().Count(), 1u);
    EXPECT_EQ(manager.Users().Count(), 1u);
    EXPECT_EQ(manager.Users().Items(0)->TemplateID(), templateId);
    EXPECT_EQ(manager.Templates().Count(), 1);
    EXPECT_FALSE(manager.ConfigExists());
    EXPECT_EQ(manager.ConfigFile(), folder.File("data") + "/Config.ini");
}

// Each case gets a database file of its own, named after the case, so the damage one case does
// can't reach the next.
TEST_F(MPManagerTest, StartUpFailuresSayWhy) {
    struct Case {
        std::string name;
        std::function<void(const db::ConnectionSettings&)> prepare;
        std::string errorStart;
    };
    const std::vector<Case> cases = {
        {"missing file",
         [](const db::ConnectionSettings& s) { std::filesystem::remove(s.databaseFile); },
         "Cannot find storage file: "},
        {"newer schema",
         [](const db::ConnectionSettings& s) {
             // A schema version above the one the manager accepts. The test checks only that some
             // error is given, not its words.
             test::RunSql(s, {"UPDATE SYSINT SET VERSION = 9"});
         },
         ""},
        {"no computers table",
         [](const db::ConnectionSettings& s) { test::RunSql(s, {"DROP TABLE Computers"}); },
         "Cannot access computers table ("},
        // The console password is kept there: unread, nothing may start.
        {"no settings table",
         [](const db::ConnectionSettings& s) { test::RunSql(s, {"DROP TABLE Settings"}); },
         "Cannot access settings table ("},
    };
    for (const auto& c : cases) {
        // The fixture's settings are replaced by the case's file and Settings.ini is rewritten to
        // it, so the manager opens this case's database.
        test::CreateDatabase(settings = test::EmbeddedSettings(folder.File(c.name + ".fdb")));
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(SettingsFile(), settings));
        c.prepare(settings);
        TMPManager manager(Places());
        EXPECT_FALSE(manager.Initialise()) << c.name;
        EXPECT_FALSE(manager.LastError().empty()) << c.name;
        // rfind(prefix, 0) == 0 means the error starts with the prefix; with the empty prefix of
        // "newer schema" this holds for any text.
        EXPECT_EQ(manager.LastError().rfind(c.errorStart, 0), 0u)
            << c.name << ": " << manager.LastError();
        // A failed start leaves the computer list empty.
        EXPECT_EQ(manager.Computers().Count(), 0u) << c.name;
    }
}

// A scan's find matches a stored name in any case, keeps the stored spelling and marks the
// computer discovered.
TEST_F(MPManagerTest, AScanFindsStoredComputersInAnyCaseAndStopsWhenCancelled) {
    test::InsertComputer(settings, "Lab-01", -1);
    TMPManager manager(Places());
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    TComputer* computer = nullptr;
    bool isNew = true;
    EXPECT_TRUE(manager.FindOrAddComputer("LAB-01", "10.0.0.1", computer, isNew));
    EXPECT_FALSE(isNew);
    EXPECT_EQ(computer->Name(), "Lab-01");
    EXPECT_TRUE(IsSet(computer->Discovered()));
    EXPECT_EQ(manager.Computers().Count(), 1u);

    // With the scan cancelled, the call returns false so the scan stops, yet the new computer is
    // still added and stored, giving two rows.
    manager.ScanCancelled = true;
    EXPECT_FALSE(manager.FindOrAddComputer("lab-02", "10.0.0.2", computer, isNew))
        << "the scan is told to stop";
    EXPECT_TRUE(isNew) << "but the find is taken";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Computers"), 2);

    TUser* user = nullptr;
    // This also returns false but adds bob, as the later find with "BOB" shows by setting isNew to
    // false.
    EXPECT_FALSE(manager.FindOrAddUser("bob", "Bob", user, isNew));
    manager.ScanCancelled = false;
    EXPECT_TRUE(manager.FindOrAddUser("BOB", "Robert", user, isNew));
    EXPECT_FALSE(isNew);
    EXPECT_EQ(user->FullName(), "Bob") << "a user found again is left as it is";
}

// Agent state 3 refuses an install. Each status and operation pair below refuses the other three
// jobs, and in the end nothing is queued or running.
TEST_F(MPManagerTest, JobsAreRefusedWhileOneIsUnderWayOrTheAgentAlreadyRuns) {
    TMPManager manager(Places());
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    bool isNew = false;
    TComputer* pc = nullptr;
    manager.FindOrAddComputer("pc1", "", pc, isNew);

    pc->PCInfo().SetAgentState(3);
    EXPECT_FALSE(manager.QueueInstallAgent(*pc));
    for (const auto& [status, operation] :
         std::vector<std::pair<ComputerStatus, ComputerOperation>>{
             {ComputerStatus::Queued, ComputerOperation::None},
             {ComputerStatus::Busy, ComputerOperation::Connecting},
             {ComputerStatus::Online, ComputerOperation::Removing},
         }) {
        pc->SetStatus(status);
        pc->SetOperation(operation);
        EXPECT_FALSE(manager.QueueVersionCheck(*pc));
        EXPECT_FALSE(manager.QueueRemoveAgent(*pc));
        EXPECT_FALSE(manager.QueueRefreshSettings(*pc));
    }
    EXPECT_EQ(manager.JobHelper().JobList().RunningCount(), 0);
    EXPECT_EQ(manager.JobHelper().JobList().QueuedCount(), 0u);
}

// The first DeleteAllComputers runs on empty lists and must do no harm. ListsChanged is cleared
// just before the later deletes so that only they can set it.
TEST_F(MPManagerTest, DeleteAllEmptiesListsAndTablesEvenWhenEmpty) {
    TMPManager manager(Places());
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    manager.DeleteAllComputers();
    bool isNew = false;
    TComputer* pc = nullptr;
    TUser* user = nullptr;
    for (const char* name : {"a", "b", "c"}) {
        manager.FindOrAddComputer(name, "", pc, isNew);
        manager.FindOrAddUser(name, "", user, isNew);
    }
    manager.ListsChanged = false;
    manager.DeleteAllComputers();
    manager.DeleteAllUsers();
    EXPECT_TRUE(manager.ListsChanged);
    EXPECT_FALSE(manager.Stopping());
    EXPECT_EQ(manager.Computers().Count(), 0u);
    EXPECT_EQ(manager.Users().Count(), 0u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Computers"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users"), 0);
}

// Each single delete removes the row and sets ListsChanged, which is cleared between the two so
// each is checked on its own.
TEST_F(MPManagerTest, DeletingAUserOrComputerMarksTheListsChanged) {
    TMPManager manager(Places());
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    bool isNew = false;
    TComputer* pc = nullptr;
    TUser* user = nullptr;
    manager.FindOrAddComputer("pc1", "", pc, isNew);
    manager.FindOrAddUser("u1", "", user, isNew);
    EXPECT_TRUE(manager.DeleteComputer(pc));
    EXPECT_TRUE(manager.ListsChanged);
    manager.ListsChanged = false;
    EXPECT_TRUE(manager.DeleteUser(user));
    EXPECT_TRUE(manager.ListsChanged);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Computers"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users"), 0);
}

} // namespace
} // namespace horalis
