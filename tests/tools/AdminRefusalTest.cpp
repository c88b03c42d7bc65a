// Runs the real horalis-admin on command lines it must refuse rather than
// carry out wrongly: a settings file or data folder that is not there (never
// the default database instead), site patterns no editor keeps, and two names
// the database does not know.
#include "DbTestSupport.h"

#include "db/FirebirdDataModule.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace horalis {
namespace {

// Path of the built horalis-admin, run as a separate process for each case.
const std::string Admin = std::string(HORALIS_BIN_DIR) + "/horalis-admin";

class AdminRefusalTest : public ::testing::Test {
protected:
    // Creates one user so the final count of 1 shows that the refused "user add bob" added
    // nothing.
    void SetUp() override {
        test::CreateDatabase(m_settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_settingsFile, m_settings));
        ASSERT_EQ(Run({"user", "add", "alice", "--settings", m_settingsFile}).status, 0);
    }

    // The product's data folder lies under the test's own root, so a command
    // that wrongly fell back on it could not reach a real database.
    test::RunResult Run(const std::vector<std::string>& args) {
        // Runs with m_scratch as the working folder.
        return test::RunProgram(Admin, args, m_scratch.Path().string(),
                                {"HORALIS_DATA_ROOT=" + m_folder.File("root")});
    }

    test::TempFolder m_folder;
    test::TempFolder m_scratch;
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
    std::string m_settingsFile = m_folder.File("Settings.ini");
};

TEST_F(AdminRefusalTest, RefusedCommandLinesSayWhyOnOneLineAndChangeNothing) {
    // The parent folder "nowhere" does not exist either. The check at the end confirms a refusal
    // never creates the file.
    const std::string missing = m_folder.File("nowhere/Settings.ini");
    const std::string absent = m_folder.File("absent");
    // The output of "template new", which every refusal must leave unwritten.
    const std::string out = m_folder.File("out.hrl");
    const std::string settings = m_settingsFile;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // a fragment of the one line on stderr
    };
    // Usage faults exit 2 and unknown names exit 1. A settings path naming a folder still counts
    // as "no such file". A --site value of only blanks counts as empty. A bad second --site is
    // refused even after a good first one. --json does not change the unknown-name refusal.
    const std::vector<Case> cases = {
        {{"user", "list", "--settings", missing},
         2,
         "horalis-admin user list: --settings " + missing + ": no such file"},
        {{"effective", "alice", "lab1", "--settings", missing}, 2, ": no such file"},
        {{"assignments", "--settings", missing}, 2, ": no such file"},
        {{"template", "list", "--settings", missing}, 2, ": no such file"},
        {{"fetch", "alice", "lab1", "--settings", missing}, 2, ": no such file"},
        {{"user", "add", "bob", "--settings", missing}, 2, ": no such file"},
        {{"user", "list", "--settings", m_folder.Path().string()}, 2, ": no such file"},
        {{"user", "list", "--settings="}, 2, "--settings needs a file"},
        {{"assignments", "--settings", settings, "--data", absent},
         2,
         "horalis-admin assignments: --data " + absent + ": no such folder"},
        {{"agent", "status", "--all", "--settings", settings, "--data", absent},
         2,
         "--data " + absent + ": no such folder"},
        {{"template", "new", out, "--name", "A", "--site", ""},
         2,
         "horalis-admin template new: --site '' is empty: it would match every address"},
        {{"template", "new", out, "--name", "A", "--site", "  \t"}, 2, "is empty"},
        {{"template", "new", out, "--name", "A", "--site", "games["},
         2,
         "--site 'games[' is not a valid regular expression: it would never match"},
        {{"template", "new", out, "--name", "A", "--site", "ok", "--site", "(x"},
         2,
         "--site '(x' is not a valid regular expression"},
        {{"effective", "carol", "lab9", "--settings", settings},
         1,
         "horalis-admin effective: neither the user 'carol' nor the PC 'lab9' is in the "
         "database"},
        {{"effective", "carol", "lab9", "--json", "--settings", settings},
         1,
         "neither the user 'carol' nor the PC 'lab9'"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // The joined command line is only used to identify the failing case in messages.
        for (const std::string& arg : c.args)
            joined += arg + " ";
        const test::RunResult result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << joined << ": " << result.err;
        // Nothing goes to stdout, even when --json was asked for.
        EXPECT_EQ(result.out, "") << joined;
        // Exactly one newline, so the reason is a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
            << joined << ": " << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << joined << ": " << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Alice, added in SetUp, is still the only user.
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT COUNT(*) FROM Users"), 1);
}

} // namespace
} // namespace horalis
