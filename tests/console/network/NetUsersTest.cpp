/*
 * Tests EnumLocalAccounts against passwd, shadow, login.defs and shells files that the fixture
 * writes into a temporary folder. Enumerate collects every login given to the progress callback
 * and every "login|full name" given to the found callback, and stops when the found login equals
 * stopAt. The expectations fix the rules: the UID range and the shells come from the files, locked
 * or expired shadow entries are shown but not found, and a missing shadow file locks nobody. A
 * last test checks that EnumNetUsers calls neither callback for another server's name.
 */
#include "console/network/NetUsers.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalis {
namespace {

struct Seen {
    std::vector<std::string> progress;
    // Holds the found callback's arguments joined by "|", so heidi's empty full name shows as
    // "heidi|".
    std::vector<std::string> found; // "login|full name"
};

class NetUsersTest : public ::testing::Test {
protected:
    NetUsersTest() {
        m_files.passwd = m_folder.File("passwd");
        m_files.shadow = m_folder.File("shadow");
        m_files.loginDefs = m_folder.File("login.defs");
        m_files.shells = m_folder.File("shells");
        // dave (999) and ivan (60001) sit just outside the 1000 to 60000 range, and erin's shell
        // is not in the shells file. carol and judy are still missing from the expected progress,
        // although /usr/sbin/nologin and /bin/false are listed.
        test::WriteTextFile(m_files.passwd,
                            "root:x:0:0:root:/root:/bin/bash\n"
                            "dave:x:999:999:Below Range:/home/dave:/bin/bash\n"
                            "alice:x:1000:1000:Alice Archer,Room 1,,:/home/alice:/bin/bash\n"
                            "bob:x:1001:1001:Bob Locked:/home/bob:/bin/bash\n"
                            "carol:x:1002:1002:Carol:/home/carol:/usr/sbin/nologin\n"
                            "erin:x:1003:1003:Erin:/home/erin:/bin/unlisted\n"
                            "frank:x:1004:1004:Frank Star:/home/frank:/bin/sh\n"
                            "grace:x:1005:1005:Grace Expired:/home/grace:/bin/bash\n"
                            "heidi:x:1006:1006::/home/heidi:/bin/sh\n"
                            "judy:x:1007:1007:Judy:/home/judy:/bin/false\n"
                            "ivan:x:60001:60001:Above Range:/home/ivan:/bin/bash\n"
                            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
        // bob's hash starts with "!", frank has "*", and grace has 1 in the account expiry field;
        // heidi has no shadow line at all.
        test::WriteTextFile(m_files.shadow, "root:*:19000:0:99999:7:::\n"
                                            "alice:$6$salt$hash:19000:0:99999:7:::\n"
                                            "bob:!$6$salt$hash:19000:0:99999:7:::\n"
                                            "frank:*:19000:0:99999:7:::\n"
                                            "grace:$6$salt$hash:19000:0:99999:7::1:\n");
        // The commented "#UID_MAX 1001" must be ignored, and tabs or spaces separate key and
        // value, which leaves 1000 to 60000.
        test::WriteTextFile(m_files.loginDefs, "# accounts\nUID_MIN\t\t\t 1000\n"
                                               "#UID_MAX 1001\nUID_MAX\t60000\nGID_MIN 1000\n");
        test::WriteTextFile(m_files.shells,
                            "# /etc/shells: valid login shells\n/bin/sh\n/bin/bash\n"
                            "/usr/sbin/nologin\n/bin/false\n");
    }

    // The progress callback always continues; the found callback stops after stopAt, and the
    // default empty stopAt matches no login here.
    Seen Enumerate(const std::string& stopAt = {}) {
        Seen seen;
        EnumLocalAccounts(
            m_files,
            [&](const std::string& login) {
                seen.progress.push_back(login);
                return true;
            },
            [&](const std::string& login, const std::string& fullName) {
                // alice's comment field "Alice Archer,Room 1,," arrives as "Alice Archer": only
                // the part before the first comma counts.
                seen.found.push_back(login + "|" + fullName);
                return login != stopAt;
            });
        return seen;
    }

    test::TempFolder m_folder{"net-users"};
    TLocalAccountFiles m_files;
};

TEST_F(NetUsersTest, NormalLoginAccountsAreFoundAndLockedOnesOnlyShown) {
    const Seen seen = Enumerate();
    // Locked (bob "!", frank "*") and expired (grace) accounts show in the
    // progress but are not found; heidi has no shadow entry.
    EXPECT_EQ(seen.progress, std::vector<std::string>({"alice", "bob", "frank", "grace", "heidi"}));
    EXPECT_EQ(seen.found, std::vector<std::string>({"alice|Alice Archer", "heidi|"}));
}

TEST_F(NetUsersTest, FoundAnsweringFalseStops) {
    const Seen seen = Enumerate("alice");
    // Stopping in the found callback for alice also ends the progress, so bob is never reached.
    EXPECT_EQ(seen.progress, std::vector<std::string>({"alice"}));
    EXPECT_EQ(seen.found, std::vector<std::string>({"alice|Alice Archer"}));
}

TEST_F(NetUsersTest, RangeAndShellsComeFromTheFiles) {
    struct Case {
        const char* name;
        std::string loginDefs;
        std::string shells;
        std::vector<std::string> progress;
    };
    // Narrow range 1001 to 1004 with sh and bash keeps bob (1001, bash) and frank (1004, sh).
    // Values that do not parse fall back to 1000 to 60000, and with only bash alice, bob and grace
    // remain. Blanks around a shell are trimmed and "#" lines are skipped, which leaves the sh
    // users frank and heidi.
    const std::vector<Case> cases = {
        {"narrow range", "UID_MIN 1001\nUID_MAX 1004\n", "/bin/sh\n/bin/bash\n", {"bob", "frank"}},
        {"no login.defs values: 1000 to 60000",
         "UID_MIN lots\nUID_MAX -5\n",
         "/bin/bash\n",
         {"alice", "bob", "grace"}},
        {"shells with blanks and comments", "", "  /bin/sh  \n#/bin/bash\n", {"frank", "heidi"}},
        {"no shells file entries", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's files are shared by every case, so both are rewritten each time.
        test::WriteTextFile(m_files.loginDefs, c.loginDefs);
        test::WriteTextFile(m_files.shells, c.shells);
        EXPECT_EQ(Enumerate().progress, c.progress);
    }
}

TEST_F(NetUsersTest, UnreadableShadowLeavesAccountsUnlocked) {
    // This file is never written, so nothing counts as locked or expired and bob, frank and grace
    // are now found.
    m_files.shadow = m_folder.File("missing-shadow");
    EXPECT_EQ(Enumerate().found,
              std::vector<std::string>({"alice|Alice Archer", "bob|Bob Locked", "frank|Frank Star",
                                        "grace|Grace Expired", "heidi|"}));
}

TEST(NetUsersServerTest, AnotherServersAccountsAreNotListedHere) {
    bool called = false;
    // A server name other than this PC's must give no callback at all.
    EnumNetUsers(
        "\\\\SOME-OTHER-SERVER-NAME",
        [&](const std::string&) {
            called = true;
            return true;
        },
        [&](const std::string&, const std::string&) {
            called = true;
            return true;
        });
    EXPECT_FALSE(called);
}

} // namespace
} // namespace horalis
