// Runs the real horalis-admin for the database commands.
#include "DbTestSupport.h"

#include "db/FirebirdDataModule.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace horalis {
namespace {

namespace fs = std::filesystem;

// The folder comes from the HORALIS_BIN_DIR macro at build time.
const std::string Admin = std::string(HORALIS_BIN_DIR) + "/horalis-admin";

class AdminDatabaseCommandsTest : public ::testing::Test {
protected:
    // Every run through the fixture gets --settings with the fixture's own settings file, so no
    // run falls back to another database.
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
        return FailureLine(Run(args), status);
    }

    std::string FailureLine(const test::RunResult& result, int status = 1) {
        EXPECT_EQ(result.status, status) << result.out;
        // Exactly one newline in stderr means a single-line message.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        return result.err;
    }

    void CreateWithTemplate(const std::string& name) {
        // A trailing "/" names a folder, so the database becomes db/Horalis.fdb, as the next test
        // shows.
        Ok({"create-db", m_folder.File("db") + "/"});
        const std::string file = m_folder.File("t.hrl");
        // "template new" runs without --settings because it works on a file only.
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

// The first create-db writes the settings file with mode 0600, and a second create-db through
// those settings is refused and leaves the database bytes unchanged.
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
    // The quote and apostrophe in the name must pass through import, list and assignment
    // unchanged.
    CreateWithTemplate("Lab's \"late\" hours");
    EXPECT_EQ(Ok({"template", "list"}), "1\tLab's \"late\" hours\tdesc\trevision 0\n");
    EXPECT_NE(Fails({"template", "import", m_folder.File("t.hrl")}).find("--replace"),
              std::string::npos);
    // Importing a template of the same name with --replace raises its revision from 0 to 1.
    EXPECT_NE(Ok({"template", "import", m_folder.File("t.hrl"), "--replace"}).find("revision 1"),
              std::string::npos);

    Ok({"user", "add", "O'Neil", "--full", "Pat O'Neil"});
    Ok({"pc", "add", "pc1.example.test", "--ip", "192.0.2.10"});
    Ok({"pc", "add", "pc2.example.test"});
    // Names are matched ignoring case, so "o'neil" finds "O'Neil" and "PC2.EXAMPLE.TEST" finds
    // pc2.
    Ok({"assign", "user", "o'neil", "Lab's \"late\" hours"});
    Ok({"assign", "pc", "PC2.EXAMPLE.TEST", "Lab's \"late\" hours"});
    EXPECT_EQ(Ok({"fetch", "O'NEIL", "pc1.example.test"}),
              "user: Y Lab's \"late\" hours revision 1 (template 1)\npc: N\n");
    EXPECT_EQ(Ok({"fetch", "nobody", "pc2.example.test"}),
              "user: N (no user named 'nobody' in the database)\n"
              "pc: Y Lab's \"late\" hours revision 1 (template 1)\n");

    Ok({"template", "export", "Lab's \"late\" hours", m_folder.File("out.hrl")});
    TTimeTemplate exported;
    ASSERT_TRUE(exported.LoadFromFile(m_folder.File("out.hrl")));
    EXPECT_EQ(exported.URLs(), std::vector<std::string>{"game"});
    // Monday is day 1, and 16:00 is 960 min / 30 = segment 32, the start of the allowed range.
    EXPECT_TRUE(exported.Days(1)->IsAllowed(32));

    Ok({"assign", "user", "O'Neil", "--none"});
    EXPECT_EQ(Ok({"fetch", "o'neil", "x"}),
              "user: N\npc: N (no computer named 'x' in the database)\n");
    Ok({"template", "delete", "Lab's \"late\" hours"});
    EXPECT_EQ(Ok({"template", "list"}), "");
    // Deleting the template drops pc2's assignment too; pc2 still exists, so its line has no
    // reason.
    EXPECT_EQ(Ok({"fetch", "o'neil", "pc2.example.test"}), "user: N\npc: N\n");
}

TEST_F(AdminDatabaseCommandsTest, FailuresAreOneLineWithAStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string part;
    };
    // No database yet: a named settings file that is not there is refused,
    // never replaced by the product data folder's database.
    EXPECT_EQ(Fails({"fetch", "a", "b"}, 2).rfind("horalis-admin fetch: --settings " +
                                                      m_settingsFile + ": no such file",
                                                  0),
              0u);
    EXPECT_EQ(Fails({"template", "list"}, 2)
                  .rfind("horalis-admin template list: --settings " + m_settingsFile +
                             ": no such file",
                         0),
              0u);
    CreateWithTemplate("T");
    // Status 2 marks a usage error, such as a bad kind or an argument that is missing or
    // malformed; status 1 marks a name or file that is not there.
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
    // User names are unique regardless of case, so "DUP" clashes with "dup".
    EXPECT_NE(Fails({"user", "add", "DUP"}).find("exists"), std::string::npos);
}

TEST_F(AdminDatabaseCommandsTest, CreatedSettingsFindExactlyTheNewFileAgain) {
    struct Case {
        std::string argument; // below the test's folder; "/" ends a folder
        std::string file;     // the database that must come out of it
        bool fileNameKey;     // whether the settings need their FileName key
    };
    const std::vector<Case> cases = {
        {"a/lab.fdb", "a/lab.fdb", true},
        {"b/Horalis.fdb", "b/Horalis.fdb", false},
        {"c/", "c/Horalis.fdb", false},
    };
    for (const Case& c : cases) {
        // A fresh folder per case keeps the databases of the cases apart.
        const test::TempFolder folder;
        const std::string settingsFile = folder.File("new.ini");
        const std::string database = folder.File(c.file);
        ASSERT_EQ(test::RunProgram(
                      Admin, {"create-db", folder.File(c.argument), "--settings", settingsFile},
                      m_scratch.Path().string())
                      .status,
                  0)
            << c.argument;
        EXPECT_EQ(TFirebirdDataModule(settingsFile).DatabaseFile(), database) << c.argument;
        EXPECT_EQ(test::ReadTextFile(settingsFile).find("FileName=") != std::string::npos,
                  c.fileNameKey)
            << test::ReadTextFile(settingsFile);
        // The settings lead every later command to that very file.
        const test::RunResult added = test::RunProgram(
            Admin, {"user", "add", "alice", "--settings", settingsFile}, m_scratch.Path().string());
        EXPECT_EQ(added.status, 0) << c.argument << ": " << added.err;
        // The row is counted by opening the expected file directly, which shows the command wrote
        // to that very file.
        EXPECT_EQ(test::QueryInt(test::EmbeddedSettings(database), "SELECT COUNT(*) FROM Users"), 1)
            << c.argument;
    }
}

TEST_F(AdminDatabaseCommandsTest, AnEmptyDatabaseFileNameIsRefusedAndCreatesNothing) {
    const std::string dataRoot = m_folder.File("root");
    for (const bool withSettings : {false, true}) {
        std::vector<std::string> args = {"create-db", ""};
        if (withSettings)
            args.insert(args.end(), {"--settings", m_settingsFile});
        // HORALIS_DATA_ROOT points at a folder that does not exist, so anything written to the
        // product data folder would show up as its creation.
        const test::RunResult result = test::RunProgram(Admin, args, m_scratch.Path().string(),
                                                        {"HORALIS_DATA_ROOT=" + dataRoot});
        EXPECT_EQ(result.status, 2) << withSettings;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "horalis-admin create-db: the database file name is empty (see "
                              "'horalis-admin create-db --help')\n");
    }
    EXPECT_FALSE(fs::exists(dataRoot)) << "no database in the product data folder";
    EXPECT_FALSE(fs::exists(m_settingsFile));
}

TEST_F(AdminDatabaseCommandsTest, FetchSaysWhichNameIsNotInTheDatabase) {
    CreateWithTemplate("T");
    Ok({"user", "add", "alice"});
    Ok({"user", "add", "bob"});
    Ok({"pc", "add", "pc1.example.test"});
    Ok({"assign", "user", "alice", "T"});
    // 300 characters is longer than any stored computer name, so it is reported missing without a
    // query.
    const std::string longName(300, 'x');
    struct Case {
        std::string user, pc, expected;
    };
    const std::vector<Case> cases = {
        {"ALICE", "pc1.example.test", "user: Y T revision 0 (template 1)\npc: N\n"},
        {"bob", "PC1.example.test", "user: N\npc: N\n"},
        {"carol", "pc1.example.test", "user: N (no user named 'carol' in the database)\npc: N\n"},
        {"alice", "pc9",
         "user: Y T revision 0 (template 1)\npc: N (no computer named 'pc9' in the database)\n"},
        {"carol", "pc9",
         "user: N (no user named 'carol' in the database)\n"
         "pc: N (no computer named 'pc9' in the database)\n"},
        // Names no row can hold are not even sent to the database.
        {"bob\xff", longName,
         "user: N (no user named 'bob\\xFF' in the database)\n"
         "pc: N (no computer named '" +
             longName + "' in the database)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ok({"fetch", c.user, c.pc}), c.expected) << c.user << " " << c.pc;
    // With --json a missing user or computer is null instead of an explained N.
    EXPECT_EQ(Ok({"fetch", "carol", "pc9", "--json"}), "{\n  \"user\": null,\n  \"pc\": null\n}\n");
}

TEST_F(AdminDatabaseCommandsTest, AssignNamesEverythingThatIsMissingAndChangesNothing) {
    CreateWithTemplate("T");
    Ok({"user", "add", "bob"});
    Ok({"pc", "add", "pc1.example.test"});
    Ok({"assign", "user", "bob", "T"});
    const std::string before = Ok({"fetch", "bob", "pc1.example.test"});
    ASSERT_EQ(before, "user: Y T revision 0 (template 1)\npc: N\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Every missing name is listed in one message, and the description counts as part of the
    // template's identity.
    const std::vector<Case> cases = {
        {{"user", "alice", "T"}, "no user named 'alice' in the database"},
        {{"user", "bob", "Missing"}, "no template named 'Missing' in the database"},
        {{"user", "alice", "Missing"},
         "no user named 'alice' and no template named 'Missing' in the database"},
        {{"pc", "pc9", "--none"}, "no computer named 'pc9' in the database"},
        {{"pc", "pc9", "Missing"},
         "no computer named 'pc9' and no template named 'Missing' in the database"},
        {{"pc", "pc1.example.test", "T", "--desc", "other"},
         "no template named 'T' with description 'other' in the database"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"assign"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Fails(args), "horalis-admin assign: " + c.message + "\n");
    }
    // After every failed assign the fetch output is the same as before, so nothing was changed.
    EXPECT_EQ(Ok({"fetch", "bob", "pc1.example.test"}), before);
}

TEST_F(AdminDatabaseCommandsTest, AFileWithoutATemplateStreamIsNotATemplateFile) {
    CreateWithTemplate("T");
    const std::string bytes = test::ReadTextFile(m_folder.File("t.hrl"));
    ASSERT_GT(bytes.size(), 30u);
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(m_folder.File(name), std::ios::binary) << content;
        return m_folder.File(name);
    };
    // Byte 8 is the low byte of the header's version word and byte 20 is the first section tag.
    std::string future = bytes;
    future[8] = 3; // stream version 3
    std::string unknownSection = bytes;
    unknownSection[20] = 9; // the first section's tag
    struct Case {
        std::string file;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {write("empty.hrl", ""), "the file is empty"},
        {write("text.hrl", "this is not a template at all"), "bad signature"},
        {write("short.hrl", bytes.substr(0, 30)), "stream read error"},
        {write("future.hrl", future), "unsupported template stream version 3"},
        {write("section.hrl", unknownSection), "unknown section tag 9 at offset 20"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"template", "import"},
              std::vector<std::string>{"template", "show"},
              std::vector<std::string>{"template", "check"}}) {
            std::vector<std::string> args = command;
            args.push_back(c.file);
            if (command[1] == "check")
                args.insert(args.end(), {"--at", "Mon 09:00"});
            // Only the database command takes settings.
            const std::string error =
                command[1] == "import"
                    ? Fails(args)
                    : FailureLine(test::RunProgram(Admin, args, m_scratch.Path().string()));
            const std::string start =
                "horalis-admin template " + command[1] + ": " + c.file + ": not a template file (";
            // The message must begin with the command, the file and "not a template file (", carry
            // the detail after that, and end with ")".
            EXPECT_EQ(error.rfind(start, 0), 0u) << error;
            EXPECT_NE(error.find(c.detail, start.size()), std::string::npos) << error;
            EXPECT_EQ(error.substr(error.size() - 2), ")\n") << error;
        }
    }
    // A file that cannot be read is not judged by its content.
    EXPECT_EQ(Fails({"template", "import", m_folder.File("none.hrl")}),
              "horalis-admin template import: cannot load " + m_folder.File("none.hrl") + ": " +
                  m_folder.File("none.hrl") + " does not exist\n");
    EXPECT_EQ(Ok({"template", "list"}), "1\tT\tdesc\trevision 0\n") << "nothing was imported";
}

} // namespace
} // namespace horalis
