// Runs the real horalis-admin for the database commands.
#include "DbTestSupport.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace horalis {
namespace {

const std::string Admin = std::string(HORALIS_BIN_DIR) + "/horalis-admin";

class AdminDatabaseCommandsTest : public ::testing::Test {
protected:
    test::RunResult Run(std::vector<std::string> args) {
        args.push_back("--settings");
        args.push_back(m_settingsFile);
        return test::RunProgram(Admin, args, m_scratch.Path().string());
    }

    // Runs and expects success; gives the output.
    std::string Ok(const std::vector<std::string>& args) {
        const test::RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
        return result.out;
    }

    // Runs and expects failure with one line on stderr; gives that line.
    std::string Fails(const std::vector<std::string>& args, int status = 1) {
        const test::RunResult result = Run(args);
        EXPECT_EQ(result.status, status) << args[0] << ": " << result.out;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        return result.err;
    }

    void CreateWithTemplate(const std::string& name) {
        Ok({"create-db", m_folder.File("db") + "/"});
        const std::string file = m_folder.File("t.hrl");
        ASSERT_EQ(test::RunProgram(Admin,
                                   {"template", "new", file, "--name", name, "--desc", "desc",
                                    "--site", "game", "--allow", "Mon-Fri", "16:00-20:00"},
                                   m_scratch.Path().string())
                      .status,
                  0);
        Ok({"template", "import", file});
    }

    test::TempFolder m_folder;
    test::TempFolder m_scratch;
    std::string m_settingsFile = m_folder.File("Settings.ini");
};

TEST_F(AdminDatabaseCommandsTest, CreateDbWritesAnOwnerOnlySettingsFileAndNeverOverwrites) {
    const std::string database = m_folder.File("db") + "/Horalis.fdb";
    const std::string out = Ok({"create-db", m_folder.File("db") + "/"});
    EXPECT_NE(out.find("created " + database + " (schema version 4)"), std::string::npos) << out;
    struct stat info {};
    ASSERT_EQ(stat(m_settingsFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string before = test::ReadTextFile(database);
    const std::string error = Fails({"create-db"});
    EXPECT_NE(error.find("Storage file already exists: " + database), std::string::npos) << error;
    EXPECT_EQ(test::ReadTextFile(database), before);
    EXPECT_EQ(Ok({"template", "list"}), "") << "the written settings lead to the new, empty file";
}

TEST_F(AdminDatabaseCommandsTest, TemplatesGoInComeOutAndAreOfferedAsTheServerWould) {
    CreateWithTemplate("Lab's \"late\" hours");
    EXPECT_EQ(Ok({"template", "list"}), "1\tLab's \"late\" hours\tdesc\trevision 0\n");
    EXPECT_NE(Fails({"template", "import", m_folder.File("t.hrl")}).find("--replace"),
              std::string::npos);
    EXPECT_NE(Ok({"template", "import", m_folder.File("t.hrl"), "--replace"}).find("revision 1"),
              std::string::npos);

    Ok({"user", "add", "O'Neil", "--full", "Pat O'Neil"});
    Ok({"pc", "add", "pc1.example.test", "--ip", "192.0.2.10"});
    Ok({"pc", "add", "pc2.example.test"});
    Ok({"assign", "user", "o'neil", "Lab's \"late\" hours"});
    Ok({"assign", "pc", "PC2.EXAMPLE.TEST", "Lab's \"late\" hours"});
    EXPECT_EQ(Ok({"fetch", "O'NEIL", "pc1.example.test"}),
              "user: Y Lab's \"late\" hours revision 1 (template 1)\npc: N\n");
    EXPECT_EQ(Ok({"fetch", "nobody", "pc2.example.test"}),
              "user: N\npc: Y Lab's \"late\" hours revision 1 (template 1)\n");

    Ok({"template", "export", "Lab's \"late\" hours", m_folder.File("out.hrl")});
    TTimeTemplate exported;
    ASSERT_TRUE(exported.LoadFromFile(m_folder.File("out.hrl")));
    EXPECT_EQ(exported.URLs(), std::vector<std::string>{"game"});
    EXPECT_TRUE(exported.Days(1)->IsAllowed(32));

    Ok({"assign", "user", "O'Neil", "--none"});
    EXPECT_EQ(Ok({"fetch", "o'neil", "x"}), "user: N\npc: N\n");
    Ok({"template", "delete", "Lab's \"late\" hours"});
    EXPECT_EQ(Ok({"template", "list"}), "");
    EXPECT_EQ(Ok({"fetch", "o'neil", "pc2.example.test"}), "user: N\npc: N\n");
}

TEST_F(AdminDatabaseCommandsTest, FailuresAreOneLineWithAStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string part;
    };
    // No database yet: the settings file does not exist, so the product data
    // folder's file is looked for.
    EXPECT_NE(Fails({"fetch", "a", "b"}).find("horalis-admin fetch: the server would answer ERR"),
              std::string::npos);
    EXPECT_NE(Fails({"template", "list"}).find("Cannot find storage file: "), std::string::npos);
    CreateWithTemplate("T");
    const std::vector<Case> cases = {
        {{"assign", "user", "ghost", "T"}, 1, "no user named 'ghost'"},
        {{"assign", "pc", "x", "No such template"}, 1, "no template named 'No such template'"},
        {{"assign", "group", "x", "T"}, 2, "'user' or 'pc'"},
        {{"pc", "add", "pc9", "--ip", "300.1.1.1"}, 2, "dotted IPv4"},
        {{"template", "export", "T"}, 2, "missing"},
        {{"template", "import", m_folder.File("none.hrl")}, 1, "cannot load"},
    };
    for (const Case& c : cases)
        EXPECT_NE(Fails(c.args, c.status).find(c.part), std::string::npos) << c.args[0];
    Ok({"user", "add", "dup"});
    EXPECT_NE(Fails({"user", "add", "DUP"}).find("exists"), std::string::npos);
}

} // namespace
} // namespace horalis
