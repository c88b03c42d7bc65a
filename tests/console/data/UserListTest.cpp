// The user list on a real database file: insert, load, save, delete, find.
#include "DbTestSupport.h"

#include "console/data/FirebirdUserList.h"
#include "db/DbError.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

class UserListTest : public ::testing::Test {
protected:
    void SetUp() override { test::CreateDatabase(settings); }

    // The where argument must begin with a space, as the callers' " WHERE ..." arguments do.
    std::int64_t Rows(const std::string& where = "") {
        return test::QueryInt(settings, "SELECT COUNT(*) FROM Users" + where);
    }

    test::TempFolder folder;
    // Built in its initializer from folder, which is declared first and so already exists at that
    // point.
    db::ConnectionSettings settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
};

TEST_F(UserListTest, AddedUsersComeBackWithTheirKeysAndNamesIntact) {
    const std::vector<std::pair<std::string, std::string>> added = {
        {"alice", "Alice Doe"},
        {"o'brien", "Pat O'Brien"},
        {"jürgen", "Jürgen \"JJ\" Groß"},
        {"bob", ""},
    };
    std::vector<std::int64_t> ids;
    {
        // The first list lives only in this block; the list below reads everything back from the
        // database file alone.
        TFirebirdUserList users(nullptr, settings);
        for (const auto& [name, full] : added) {
            // Add inserts the row at once, so the user has a key and is unmarked right after the
            // call.
            TUser* user = users.Add(name, full);
            ASSERT_NE(user->ID(), -1) << name << ": " << users.LastError();
            EXPECT_FALSE(user->Modified());
            ids.push_back(user->ID());
        }
    }
    TFirebirdUserList users(nullptr, settings);
    ASSERT_TRUE(users.Load()) << users.LastError();
    ASSERT_EQ(users.Count(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        TUser* user = users.Find(added[i].first);
        ASSERT_NE(user, nullptr) << added[i].first;
        EXPECT_EQ(user->ID(), ids[i]);
        EXPECT_EQ(user->FullName(), added[i].second);
        // New users have no template, shown as -1.
        EXPECT_EQ(user->TemplateID(), -1);
        EXPECT_FALSE(user->Modified());
    }
}

TEST_F(UserListTest, FindIgnoresLetterCaseBeyondAscii) {
    TFirebirdUserList users(nullptr, settings);
    users.Add("Jürgen", "");
    users.Add("ÉMILE", "");
    // Case folding covers non-ASCII letters such as Ü and É. An unaccented spelling or an empty
    // name finds no one.
    for (const auto& [asked, found] : std::vector<std::pair<std::string, std::string>>{
             {"JÜRGEN", "Jürgen"},
             {"jürgen", "Jürgen"},
             {"émile", "ÉMILE"},
             {"jurgen", ""},
             {"", ""},
         }) {
        TUser* user = users.Find(asked);
        EXPECT_EQ(user ? user->UserName() : "", found) << asked;
    }
}

TEST_F(UserListTest, OnlyChangedUsersAreWrittenAndAFailedOneStaysChanged) {
    TFirebirdUserList users(nullptr, settings);
    TUser* alice = users.Add("alice", "Alice");
    TUser* bob = users.Add("bob", "Bob");
    // Saving an unmarked user succeeds and runs no SQL, which leaves SQL() empty.
    EXPECT_TRUE(alice->Save());
    EXPECT_EQ(alice->SQL(), "") << "nothing changed, nothing run";

    alice->SetTemplateID(7);
    alice->SetTemplateID(7);
    bob->SetFullName(std::string(300, 'x')); // longer than the column
    // SaveAll returns how many users failed. Bob's too-long name fails, so he stays marked with
    // his error, while alice's template is written and her mark cleared.
    EXPECT_EQ(users.SaveAll(), 1u);
    EXPECT_FALSE(alice->Modified());
    EXPECT_TRUE(bob->Modified());
    EXPECT_FALSE(bob->LastError().empty());
    EXPECT_EQ(Rows(" WHERE TemplateID = 7 AND UserName = 'alice'"), 1);

    bob->SetFullName("Robert");
    // Once bob's name fits, he is saved and no failures remain.
    EXPECT_EQ(users.SaveAll(), 0u);
    EXPECT_EQ(Rows(" WHERE FullName = 'Robert'"), 1);
}

TEST_F(UserListTest, TwoConsolesSavingTheSameUserKeepBothChanges) {
    TFirebirdUserList first(nullptr, settings);
    first.Add("alice", "Alice");
    TFirebirdUserList second(nullptr, settings);
    ASSERT_TRUE(second.Load());
    first.Find("alice")->SetTemplateID(9);
    second.Find("alice")->SetFullName("Alice Doe");
    // Each list changed a different field of the same row. The row ends with both values, so the
    // second save does not put back the field the first one changed.
    EXPECT_EQ(first.SaveAll(), 0u);
    EXPECT_EQ(second.SaveAll(), 0u);
    EXPECT_EQ(Rows(" WHERE TemplateID = 9 AND FullName = 'Alice Doe'"), 1);
}

TEST_F(UserListTest, DeleteRemovesTheRowAndTellsTheOwner) {
    TFirebirdUserList users(nullptr, settings);
    users.Add("alice", "");
    TUser* bob = users.Add("bob", "");
    int changes = 0;
    // OnChange fires once for the successful delete below.
    users.OnChange = [&](TUserList&) { ++changes; };
    EXPECT_TRUE(users.Delete(bob));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(users.Count(), 1u);
    EXPECT_EQ(Rows(), 1);
    // A null user is refused with false.
    EXPECT_FALSE(users.Delete(nullptr));
}

TEST_F(UserListTest, AFailedInsertKeepsTheUserWithoutKey) {
    TFirebirdUserList users(nullptr, settings);
    // The insert fails on the too-long name. The user stays in the list without a key (-1), the
    // list's LastError is set, and no row exists.
    TUser* user = users.Add(std::string(300, 'n'), "");
    EXPECT_EQ(user->ID(), -1);
    EXPECT_FALSE(users.LastError().empty());
    EXPECT_EQ(users.Count(), 1u);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(UserListTest, AMissingTableIsReportedAndNothingIsLoaded) {
    test::RunSql(settings, {"DROP TABLE Users"});
    TFirebirdUserList users(nullptr, settings);
    // Load fails with a message that starts with the prefix, and it leaves the list empty.
    EXPECT_FALSE(users.Load());
    EXPECT_EQ(users.LastError().rfind("Cannot access users table (", 0), 0u) << users.LastError();
    EXPECT_EQ(users.Count(), 0u);
}

} // namespace
} // namespace horalis
