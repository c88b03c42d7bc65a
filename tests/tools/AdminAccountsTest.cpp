// Runs the real horalis-admin for the commands on users and computers that
// go through the console engine, against a real database file.
#include "DbTestSupport.h"

#include "db/FirebirdDataModule.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace horalis {
namespace {

// Every test runs this binary as a separate process; HORALIS_BIN_DIR names its folder.
const std::string Admin = std::string(HORALIS_BIN_DIR) + "/horalis-admin";

// Each test gets a fresh database file and settings file in its own temporary folder, plus a
// separate scratch folder for captured output. m_folder must stay declared before m_settings and
// m_settingsFile, whose initializers use it.
class AdminAccountsTest : public ::testing::Test {
protected:
    // The settings file names the new database, and Run passes it to every command.
    void SetUp() override {
        test::CreateDatabase(m_settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_settingsFile, m_settings));
    }

    // The console's data folder is the product's default one, under the
    // test's own data root.
    test::RunResult Run(std::vector<std::string> args) {
        // --settings goes last, after the command's own arguments and options.
        args.insert(args.end(), {"--settings", m_settingsFile});
        // The child otherwise keeps the test's environment; RunProgram clears the scratch output
        // files first, so each Run sees only its own output.
        return test::RunProgram(Admin, args, m_scratch.Path().string(),
                                {"HORALIS_DATA_ROOT=" + m_folder.File("root")});
    }

    // Runs and expects success with nothing on stderr; gives the output.
    std::string Ok(const std::vector<std::string>& args) {
        // Both checks are EXPECTs, so the test goes on and still gets the output after a failure.
        const test::RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
        EXPECT_EQ(result.err, "") << args[0];
        return result.out;
    }

    // The output parsed by a strict parser; fails the test when it is not JSON.
    nlohmann::json Json(const std::vector<std::string>& args) {
        const std::string out = Ok(args);
        try {
            return nlohmann::json::parse(out);
        } catch (const nlohmann::json::exception& error) {
            // On a parse failure the result is a JSON null, which matches no expected value.
            ADD_FAILURE() << error.what() << "\n" << out;
            return nullptr;
        }
    }

    // Writes the template row straight into the database; the returned id is used to build the
    // expected "(template N)" texts.
    std::int64_t AddTemplate(const std::string& name) {
        return test::InsertTemplateRow(m_settings, name, "desc",
                                       test::StreamOf(test::MakeTemplate(name, "desc", 0)));
    }

    // The table name is pasted into the SQL, so only the test's fixed table names are passed.
    std::int64_t Count(const std::string& table) {
        return test::QueryInt(m_settings, "SELECT COUNT(*) FROM " + table);
    }

    test::TempFolder m_folder;
    test::TempFolder m_scratch;
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
    std::string m_settingsFile = m_folder.File("Settings.ini");
};

// Names that a shell, a terminal or a JSON reader could trip over.
const std::string Quoted = "o\"brien's";
const std::string Accented = "J\xc3\xbcrgen";      // Jürgen
const std::string AccentedUpper = "J\xc3\x9cRGEN"; // JÜRGEN
const std::string WithTab = "tab\there";

// Ids follow the order of adding (zoe 1, Quoted 2, Accented 3, WithTab 4), but lists sort by name
// ignoring case: Jürgen, o"brien's, tab…, zoe, and Lab1 before lab2 before pc "7".
TEST_F(AdminAccountsTest, ListsShowEveryAccountByNameAndTheJsonReadsBack) {
    EXPECT_EQ(Ok({"user", "list"}), "");
    EXPECT_EQ(Ok({"pc", "list"}), "");
    EXPECT_EQ(Json({"user", "list", "--json"}), nlohmann::json::array());
    EXPECT_EQ(Json({"pc", "list", "--json"}), nlohmann::json::array());

    for (const auto& [name, full] : std::vector<std::pair<std::string, std::string>>{
             {"zoe", "Zoe Z"}, {Quoted, "Pat \"O\" Brien"}, {Accented, ""}, {WithTab, "t"}})
        Ok({"user", "add", name, "--full", full});
    Ok({"pc", "add", "lab2.example.test", "--ip", "192.0.2.2"});
    Ok({"pc", "add", "Lab1.example.test"});
    Ok({"pc", "add", "pc \"7\".example.test"});

    // By name, letter case ignored; tabs inside names shown, not split on.
    EXPECT_EQ(Ok({"user", "list"}), "3\tJ\xc3\xbcrgen\t\n"
                                    "2\to\"brien's\tPat \"O\" Brien\n"
                                    "4\ttab\\x09here\tt\n"
                                    "1\tzoe\tZoe Z\n");
    // Columns are id, name, address ("-" when none) and agent state.
    EXPECT_EQ(Ok({"pc", "list"}), "2\tLab1.example.test\t-\tno agent recorded\n"
                                  "1\tlab2.example.test\t192.0.2.2\tno agent recorded\n"
                                  "3\tpc \"7\".example.test\t-\tno agent recorded\n");

    // The JSON keeps the text order and the raw names: index 0 is Jürgen, 1 is Quoted and 2 is the
    // name with the real tab.
    const nlohmann::json users = Json({"user", "list", "--json"});
    ASSERT_EQ(users.size(), 4u) << users;
    EXPECT_EQ(users[1],
              (nlohmann::json{{"id", 2}, {"name", Quoted}, {"fullName", "Pat \"O\" Brien"}}));
    EXPECT_EQ(users[2].at("name"), WithTab);
    EXPECT_EQ(users[0].at("name"), Accented);
    const nlohmann::json pcs = Json({"pc", "list", "--json"});
    ASSERT_EQ(pcs.size(), 3u) << pcs;
    EXPECT_EQ(pcs[1], (nlohmann::json{{"id", 1},
                                      {"name", "lab2.example.test"},
                                      {"address", "192.0.2.2"},
                                      {"agentInstalled", false}}));
    // A missing address is a JSON null, not the "-" of the text.
    EXPECT_EQ(pcs[0].at("address"), nullptr);
    EXPECT_EQ(pcs[2].at("name"), "pc \"7\".example.test");
}

TEST_F(AdminAccountsTest, RemoveTakesEveryNamedOneIgnoringCaseAndTellsTheUnknownAfterwards) {
    struct Kind {
        std::string word, noun, table, nameColumn;
    };
    for (const Kind& kind : {Kind{"user", "user", "Users", "UserName"},
                             Kind{"pc", "computer", "Computers", "Computer"}}) {
        SCOPED_TRACE(kind.word);
        for (const std::string& name : {std::string("alice"), Quoted, Accented, std::string("bob")})
            Ok({kind.word, "add", name});
        // first is alice's id; the later adds are expected to follow as first+1 (Quoted), first+2
        // (Accented) and first+3 (bob).
        const std::int64_t first = test::QueryInt(m_settings, "SELECT MIN(ID) FROM " + kind.table);

        // The unknown name is told; all the others go, a name given twice
        // in two spellings only once.
        const test::RunResult result = Run({kind.word, "remove", "ALICE", "ghost", AccentedUpper,
                                            "O\"BRIEN'S", "alice", "pc'9\x01"});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.out, "removed " + kind.noun + " " + std::to_string(first) + " alice\n" +
                                  "removed " + kind.noun + " " + std::to_string(first + 2) + " " +
                                  Accented + "\n" + "removed " + kind.noun + " " +
                                  std::to_string(first + 1) + " " + Quoted + "\n");
        EXPECT_EQ(result.err, "horalis-admin " + kind.word + " remove: no " + kind.noun +
                                  " named 'ghost' in the database\n" + "horalis-admin " +
                                  kind.word + " remove: no " + kind.noun +
                                  " named 'pc'9\\x01' in the database\n");
        EXPECT_EQ(Count(kind.table), 1);
        EXPECT_EQ(test::QueryInt(m_settings, "SELECT COUNT(*) FROM " + kind.table + " WHERE " +
                                                 kind.nameColumn + " = 'bob'"),
                  1)
            << "bob stays";

        EXPECT_EQ(Ok({kind.word, "remove", "BOB"}),
                  "removed " + kind.noun + " " + std::to_string(first + 3) + " bob\n");
        EXPECT_EQ(Count(kind.table), 0);
        // Removing a name that is already gone prints nothing on stdout and exits with 1.
        const test::RunResult again = Run({kind.word, "remove", "bob"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, "");
    }
}

TEST_F(AdminAccountsTest, AssignmentsShowEveryUserAndPcWithItsTemplateOrNone) {
    EXPECT_EQ(Ok({"assignments"}), "");
    EXPECT_EQ(Json({"assignments", "--json"}), (nlohmann::json{{"users", nlohmann::json::array()},
                                                               {"pcs", nlohmann::json::array()}}));
    const std::int64_t pupils = AddTemplate("Pupils \"late\"");
    const std::int64_t lab = AddTemplate("LabPCs");
    Ok({"user", "add", "alice"});
    Ok({"user", "add", "bob"});
    // carol is written straight into the database with template id 99, for which no template row
    // exists.
    test::InsertUser(m_settings, "carol", 99); // its template is gone
    Ok({"pc", "add", "lab1"});
    Ok({"pc", "add", Quoted});
    // The user name matches ignoring case, so "ALICE" assigns alice.
    Ok({"assign", "user", "ALICE", "Pupils \"late\""});
    Ok({"assign", "pc", "lab1", "LabPCs"});

    const std::string p = std::to_string(pupils), l = std::to_string(lab);
    // Users come first, then PCs, each sorted by name; a dangling template id is shown rather than
    // hidden.
    EXPECT_EQ(Ok({"assignments"}), "user\talice\tPupils \"late\" (template " + p +
                                       ")\n"
                                       "user\tbob\tnone\n"
                                       "user\tcarol\tnone (template 99 is not in the database)\n"
                                       "pc\tlab1\tLabPCs (template " +
                                       l +
                                       ")\n"
                                       "pc\t" +
                                       Quoted + "\tnone\n");
    const nlohmann::json json = Json({"assignments", "--json"});
    EXPECT_EQ(json.at("users").at(0),
              (nlohmann::json{
                  {"name", "alice"}, {"templateId", pupils}, {"templateName", "Pupils \"late\""}}));
    EXPECT_EQ(
        json.at("users").at(1),
        (nlohmann::json{{"name", "bob"}, {"templateId", nullptr}, {"templateName", nullptr}}));
    // In JSON the dangling id stays 99, while its name is null.
    EXPECT_EQ(json.at("users").at(2),
              (nlohmann::json{{"name", "carol"}, {"templateId", 99}, {"templateName", nullptr}}));
    EXPECT_EQ(json.at("pcs").at(1).at("name"), Quoted);

    // --none clears, and the list follows.
    Ok({"assign", "user", "alice", "--none"});
    Ok({"assign", "pc", "LAB1", "--none"});
    const std::string after = Ok({"assignments"});
    EXPECT_EQ(after, "user\talice\tnone\nuser\tbob\tnone\n"
                     "user\tcarol\tnone (template 99 is not in the database)\n"
                     "pc\tlab1\tnone\npc\t" +
                         Quoted + "\tnone\n");
}

// The user's template wins over the PC's. Each side can have a template, have none, point at a
// missing template (dave has 99) or be missing from the database, and the lines echo each name as
// it was typed.
TEST_F(AdminAccountsTest, EffectiveTellsWhatTheAgentGetsAndWhy) {
    const std::string u = std::to_string(AddTemplate("UserT"));
    const std::string c = std::to_string(AddTemplate("PcT"));
    Ok({"user", "add", "alice"});
    Ok({"user", "add", "bob"});
    test::InsertUser(m_settings, "dave", 99);
    Ok({"pc", "add", "lab1.example.test"});
    Ok({"pc", "add", "lab2.example.test"});
    Ok({"assign", "user", "alice", "UserT"});
    Ok({"assign", "pc", "lab1.example.test", "PcT"});
    const std::string userT = "UserT (template " + u + ")";
    const std::string pcT = "PcT (template " + c + ")";

    struct Case {
        std::string user, pc;
        std::string userLine, pcLine, effective;
    };
    const std::vector<Case> cases = {
        {"alice", "lab1.example.test", userT, pcT,
         userT + ": the user's template wins over the PC's"},
        {"ALICE", "lab2.example.test", userT, "no template",
         userT + ": the user's template applies (the PC has none)"},
        {"alice", "ghost.example.test", userT, "not in the database",
         userT + ": the user's template applies (the PC is not in the database)"},
        {"bob", "LAB1.example.test", "no template", pcT,
         pcT + ": the user has none, so the PC's template applies"},
        {Quoted, "lab1.example.test", "not in the database", pcT,
         pcT + ": the user is not in the database, so the PC's template applies"},
        {"bob", "lab2.example.test", "no template", "no template",
         "no template (no protection): the user has none and the PC has none"},
        {"dave", "lab2.example.test", "no template (its template 99 is not in the database)",
         "no template", "no template (no protection): the user has none and the PC has none"},
    };
    for (const Case& k : cases) {
        // Three lines: the user, the PC and the effective result with its reason.
        EXPECT_EQ(Ok({"effective", k.user, k.pc}), "user '" + k.user + "': " + k.userLine +
                                                       "\npc '" + k.pc + "': " + k.pcLine +
                                                       "\neffective: " + k.effective + "\n")
            << k.user << " on " << k.pc;
    }

    // bob has no template and lab1 has PcT, so the result comes from the PC, and the user's own
    // entries are null.
    const nlohmann::json json = Json({"effective", "bob", "lab1.example.test", "--json"});
    EXPECT_EQ(json.at("effective").at("from"), "pc");
    EXPECT_EQ(json.at("effective").at("template").at("name"), "PcT");
    EXPECT_EQ(json.at("effective").at("template").at("id"), std::stoi(c));
    EXPECT_EQ(json.at("user"), (nlohmann::json{{"name", "bob"},
                                               {"inDatabase", true},
                                               {"assignedTemplateId", nullptr},
                                               {"template", nullptr}}));
    EXPECT_EQ(json.at("why"), "the user has none, so the PC's template applies");
    // Quoted is not a user and lab2 has no template, so both effective fields are null.
    const nlohmann::json none = Json({"effective", Quoted, "lab2.example.test", "--json"});
    EXPECT_EQ(none.at("effective"), (nlohmann::json{{"from", nullptr}, {"template", nullptr}}));
    EXPECT_EQ(none.at("user").at("name"), Quoted);
    EXPECT_FALSE(none.at("user").at("inDatabase").get<bool>());
    EXPECT_TRUE(none.at("pc").at("inDatabase").get<bool>());

    // The server's own look-up says the same: `fetch` runs it too.
    EXPECT_EQ(Ok({"fetch", "alice", "lab1.example.test"}),
              "user: Y UserT revision 0 (template " + u + ")\npc: Y PcT revision 0 (template " + c +
                  ")\n");
}

// Usage mistakes exit with 2, a missing database or an old schema with 1. Each writes one stderr
// line and nothing to stdout.
TEST_F(AdminAccountsTest, BadInputFailsWithOneClearLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message; // the whole of stderr after "horalis-admin "
    };
    const std::vector<Case> usage = {
        {{"user", "remove"},
         2,
         "user remove: missing the user name (see 'horalis-admin user "
         "remove --help')"},
        {{"pc", "remove"},
         2,
         "pc remove: missing the computer name (see 'horalis-admin pc "
         "remove --help')"},
        {{"user", "list", "extra"},
         2,
         "user list: unexpected argument 'extra' (see "
         "'horalis-admin user list --help')"},
        {{"effective", "alice"},
         2,
         "effective: missing the user name and the PC name (see "
         "'horalis-admin effective --help')"},
        {{"assignments", "--bogus"},
         2,
         "assignments: unknown option --bogus (see "
         "'horalis-admin assignments --help')"},
    };
    for (const Case& c : usage) {
        const test::RunResult result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[0];
        EXPECT_EQ(result.err, "horalis-admin " + c.message + "\n");
        EXPECT_EQ(result.out, "");
    }

    // No database behind the settings: every command says which file is missing.
    const std::string missing = m_folder.File("nowhere/Horalis.fdb");
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_folder.File("Missing.ini"),
                                                   test::EmbeddedSettings(missing)));
    for (const std::vector<std::string>& command : {std::vector<std::string>{"user", "list"},
                                                    {"pc", "list", "--json"},
                                                    {"assignments"},
                                                    {"user", "remove", "a"},
                                                    {"pc", "remove", "a"},
                                                    {"effective", "a", "b"},
                                                    {"agent", "status", "--all"},
                                                    {"agent", "refresh", "a"}}) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--settings", m_folder.File("Missing.ini")});
        // Runs with the test's own environment, without the HORALIS_DATA_ROOT that Run sets.
        const test::RunResult result = test::RunProgram(Admin, args, m_scratch.Path().string());
        EXPECT_EQ(result.status, 1) << command[0] << " " << command[1];
        EXPECT_EQ(result.out, "");
        // effective and assignments are named by their one word, and the others with their
        // subcommand, such as "agent status".
        const std::string words = command[0] == "effective" || command[0] == "assignments"
                                      ? command[0]
                                      : command[0] + " " + command[1];
        EXPECT_EQ(result.err,
                  "horalis-admin " + words + ": Cannot find storage file: " + missing + "\n");
    }
    // No command creates the missing database.
    EXPECT_FALSE(std::filesystem::exists(missing));

    // A data folder that is not there is named; an empty one is no folder.
    const test::RunResult noFolder = test::RunProgram(
        Admin, {"user", "list", "--settings", m_settingsFile, "--data", m_folder.File("absent")},
        m_scratch.Path().string());
    EXPECT_EQ(noFolder.status, 2);
    EXPECT_EQ(noFolder.err, "horalis-admin user list: --data " + m_folder.File("absent") +
                                ": no such folder (see 'horalis-admin user list --help')\n");
    // "--data=" gives an empty value, which must not be taken as a folder; only the exit status is
    // checked.
    const test::RunResult emptyFolder =
        test::RunProgram(Admin, {"user", "list", "--settings", m_settingsFile, "--data="},
                         m_scratch.Path().string());
    EXPECT_EQ(emptyFolder.status, 2);

    // An older schema is left for the console to upgrade, untouched.
    test::RunSql(m_settings, {"UPDATE SYSINT SET VERSION = 3"});
    const test::RunResult old = Run({"user", "list"});
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.err, "horalis-admin user list: the database has schema version 3; the console "
                       "upgrades it to 4\n");
    // The tool only reports the old version; it does not upgrade the schema.
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT VERSION FROM SYSINT"), 3);
}

} // namespace
} // namespace horalis
