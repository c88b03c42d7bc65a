// The data module: settings, connecting, schema creation, version and upgrade,
// against real database files.
#include "DbTestSupport.h"

#include "core/IniFile.h"
#include "db/DatabaseSchema.h"
#include "db/DbError.h"
#include "db/FirebirdDataModule.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace horalis {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the text byte for byte, with no newline translation. The temporary stream is
// flushed and closed at the end of the statement, so a module built right afterwards reads the
// whole text.
void WriteText(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own TempFolder. The settings file, and usually the database, are written
// there, so tests never share files.
class FirebirdDataModuleTest : public ::testing::Test {
protected:
    // A settings file naming the test's folder, and a module reading it.
    std::string SettingsFor(const fs::path& folder) {
        // The settings file always lands in the test's own folder, while `folder` only becomes
        // Path. The database can therefore lie elsewhere, even in a folder that does not exist
        // yet. Every call overwrites the same Settings.ini.
        const std::string file = m_folder.File("Settings.ini");
        WriteText(file, "[Storage]\nPath=" + folder.string() + "\n");
        return file;
    }

    // Builds a version-4 database through the test helpers rather than the module. Tests then work
    // on its tables directly with embedded settings.
    db::ConnectionSettings FreshDatabase() {
        const auto settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
        test::CreateDatabase(settings);
        return settings;
    }

    test::TempFolder m_folder;
};

TEST_F(FirebirdDataModuleTest, WithoutSettingsFileTheEmbeddedFileInTheDataFolderIsUsed) {
    // A settings file that does not exist is not an error. Both error texts stay empty and the
    // defaults apply, unlike the unreadable file further down, which stops Connect.
    TFirebirdDataModule module(m_folder.File("no-such-Settings.ini"));
    EXPECT_EQ(module.DatabaseFile(), ProductDataFolder() + "Horalis.fdb");
    EXPECT_EQ(module.DatabasePath(), ProductDataFolder());
    const auto& settings = module.ConnectionSettings();
    EXPECT_TRUE(settings.IsEmbedded());
    // The default port is kept even for an embedded connection, which does not use it.
    EXPECT_EQ(settings.port, 3050);
    EXPECT_EQ(settings.user, "Sysdba");
    EXPECT_EQ(settings.password, "masterkey");
    EXPECT_EQ(module.LastError(), "");
    EXPECT_EQ(module.SettingsError(), "");
}

TEST_F(FirebirdDataModuleTest, SettingsAreReadAndAPathGivesOneFileWithOrWithoutItsSeparator) {
    // `error` is only the part after the settings file's path. The check below puts the path in
    // front, and an empty value means no error is expected.
    struct Case {
        std::string ini;
        std::string file, host, user, password;
        int port;
        std::string error = ""; // what SettingsError holds
    };
    // These cases pin down several rules. Path with or without a trailing separator gives the same
    // file. Section and key names match in any case ("[storage]", "hostname"). A last line without
    // a newline is still read. A quote in the password stays as written. A bad port falls back to
    // 3050, and because that case has no Path, the file falls back to the data folder. An empty
    // FileName keeps Horalis.fdb.
    const std::vector<Case> cases = {
        {"[Storage]\nPath=/srv/db\n", "/srv/db/Horalis.fdb", "", "Sysdba", "masterkey", 3050},
        {"[Storage]\nPath=/srv/db/\n", "/srv/db/Horalis.fdb", "", "Sysdba", "masterkey", 3050},
        {"[storage]\nhostname=db.example.test\nPort=3051\nUser=alice\nPassword=p'w\n"
         "Path=/data",
         "/data/Horalis.fdb", "db.example.test", "alice", "p'w", 3051},
        // A port that cannot be: the default stands in, and Connect refuses.
        {"[Storage]\nPort=99999\n", ProductDataFolder() + "Horalis.fdb", "", "Sysdba", "masterkey",
         3050, ", line 2: [Storage] Port=99999: not a number from 1 to 65535"},
        {"[Storage]\nPath=/srv/db\nFileName=lab.fdb\n", "/srv/db/lab.fdb", "", "Sysdba",
         "masterkey", 3050},
        {"[Storage]\nPath=/srv/db/\nFileName=\n", "/srv/db/Horalis.fdb", "", "Sysdba", "masterkey",
         3050},
    };
    // Every case rewrites the same file and builds a new module, so nothing carries over from the
    // case before.
    for (const Case& c : cases) {
        const std::string file = m_folder.File("Settings.ini");
        WriteText(file, c.ini);
        TFirebirdDataModule module(file);
        const auto& settings = module.ConnectionSettings();
        EXPECT_EQ(module.DatabaseFile(), c.file) << c.ini;
        EXPECT_EQ(settings.hostName, c.host) << c.ini;
        EXPECT_EQ(settings.user, c.user) << c.ini;
        EXPECT_EQ(settings.password, c.password) << c.ini;
        EXPECT_EQ(settings.port, c.port) << c.ini;
        EXPECT_EQ(module.SettingsError(), c.error.empty() ? "" : file + c.error) << c.ini;
    }
}

TEST_F(FirebirdDataModuleTest, AFileNameWithAFolderStopsConnect) {
    // Taking each name as a std::string lets it join the concatenations below.
    for (const std::string name : {"sub/lab.fdb", "/lab.fdb", "..", "."}) {
        const std::string file = m_folder.File("Settings.ini");
        WriteText(file,
                  "[Storage]\nPath=" + m_folder.Path().string() + "\nFileName=" + name + "\n");
        TFirebirdDataModule module(file);
        EXPECT_FALSE(module.Connect()) << name;
        EXPECT_NE(module.LastError().find(file + ", line 3: [Storage] FileName=" + name +
                                          ": must name a file in Path"),
                  std::string::npos)
            << module.LastError();
    }
}

TEST_F(FirebirdDataModuleTest, AnUnreadableSettingsFileStopsConnectInsteadOfUsingDefaults) {
    const std::string unreadable = m_folder.File("Settings.ini");
    // A directory exists at the path but cannot be read as a file. Connect must fail here rather
    // than fall back to the defaults, as it does when the file is missing.
    fs::create_directory(unreadable); // exists, cannot be read as a file
    TFirebirdDataModule module(unreadable);
    EXPECT_FALSE(module.Connect());
    EXPECT_NE(module.LastError().find("Cannot read the settings file " + unreadable),
              std::string::npos)
        << module.LastError();
}

TEST_F(FirebirdDataModuleTest, WrittenSettingsAreOwnerOnlyAndReadBack) {
    const std::string file = m_folder.File("Settings.ini");
    db::ConnectionSettings settings;
    settings.databaseFile = "/srv/horalis/Horalis.fdb";
    settings.hostName = "127.0.0.1";
    settings.port = 3052;
    settings.user = "SYSDBA";
    // '=', ';' and a space in the password must survive writing and reading back.
    settings.password = "s3cret=with;odd chars";
    std::string error;
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(file, settings, &error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits. 0600 leaves read and write to the owner
    // alone, because the file holds the password.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    TFirebirdDataModule module(file);
    EXPECT_EQ(module.DatabaseFile(), settings.databaseFile);
    EXPECT_EQ(module.ConnectionSettings().hostName, settings.hostName);
    EXPECT_EQ(module.ConnectionSettings().port, settings.port);
    EXPECT_EQ(module.ConnectionSettings().user, settings.user);
    EXPECT_EQ(module.ConnectionSettings().password, settings.password);

    // Other sections of an existing file survive.
    const std::string shared = m_folder.File("Shared.ini");
    // A comment line and a foreign section already in the file must both remain after the Storage
    // section is written.
    WriteText(shared, "; keep me\n[Security]\nSessionText=abc\n");
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(shared, settings, &error)) << error;
    IniFile ini(shared);
    EXPECT_EQ(ini.ReadString("Security", "SessionText", ""), "abc");
    EXPECT_NE(ReadText(shared).find("; keep me"), std::string::npos);
}

TEST_F(FirebirdDataModuleTest, WrittenSettingsFindAFileOfAnyNameAgain) {
    const std::string file = m_folder.File("Settings.ini");
    db::ConnectionSettings settings = test::EmbeddedSettings("/srv/horalis/lab.fdb");
    std::string error;
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(file, settings, &error)) << error;
    // A name other than Horalis.fdb must be stored, so it is read back. DatabasePath is the folder
    // with its trailing separator.
    EXPECT_EQ(TFirebirdDataModule(file).DatabaseFile(), "/srv/horalis/lab.fdb");
    EXPECT_EQ(TFirebirdDataModule(file).DatabasePath(), "/srv/horalis/");

    // Back to the usual name: the key goes, so the file reads as it always did.
    settings.databaseFile = "/srv/horalis/Horalis.fdb";
    // Writing the default name again removes the FileName key, which the search below checks on
    // the raw text.
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(file, settings, &error)) << error;
    EXPECT_EQ(TFirebirdDataModule(file).DatabaseFile(), "/srv/horalis/Horalis.fdb");
    EXPECT_EQ(ReadText(file).find("FileName"), std::string::npos) << ReadText(file);
}

TEST_F(FirebirdDataModuleTest, ConnectReportsAMissingAndADamagedFile) {
    // The settings point at the empty test folder, so the message names the expected Horalis.fdb
    // in it.
    TFirebirdDataModule missing(SettingsFor(m_folder.Path()));
    EXPECT_FALSE(missing.Connect());
    EXPECT_EQ(missing.LastError(), "Cannot find storage file: " + m_folder.File("Horalis.fdb"));

    // 50000 bytes of 'x' make a file that exists but is no database. The failure then comes from
    // the driver, not from the file check.
    WriteText(m_folder.File("Horalis.fdb"), std::string(50000, 'x'));
    TFirebirdDataModule damaged(SettingsFor(m_folder.Path()));
    EXPECT_FALSE(damaged.Connect());
    // rfind at position 0 tests that the text starts with this prefix. The driver's detail follows
    // inside the parentheses, which the next check closes.
    EXPECT_EQ(damaged.LastError().rfind("Cannot connect to database (", 0), 0u)
        << damaged.LastError();
    EXPECT_EQ(damaged.LastError().back(), ')');
    EXPECT_FALSE(damaged.Connected());
}

TEST_F(FirebirdDataModuleTest, CreateDatabaseBuildsVersionFourAndRefusesToOverwrite) {
    // Path is two levels of folders that do not exist yet, so CreateDatabase must create them
    // before the file.
    TFirebirdDataModule module(SettingsFor(m_folder.Path() / "new" / "folder"));
    ASSERT_TRUE(module.CreateDatabase()) << module.LastError();
    ASSERT_TRUE(module.Connect()) << module.LastError();
    EXPECT_EQ(module.GetDBVersion(), 4);
    const std::vector<std::pair<std::string, std::vector<std::string>>> schema = {
        {"SYSINT", {"VERSION"}},
        {"Templates", {"TemplateID", "TemplateName", "TemplateDesc", "Data", "Revision"}},
        {"Users", {"ID", "UserName", "FullName", "TemplateID", "UserName_UPPER"}},
        {"Computers",
         {"ID", "Computer", "IPAddress", "Discovered", "Connected", "TemplateID", "UpdateReqd",
          "Installed", "Computer_UPPER"}},
        {"SETTINGS", {"USEPW", "PW"}},
    };
    for (const auto& [table, fields] : schema) {
        EXPECT_TRUE(module.TableExists(table)) << table;
        for (const std::string& field : fields)
            EXPECT_TRUE(module.FieldExists(table, field)) << table << "." << field;
    }
    EXPECT_FALSE(module.TableExists("NoSuchTable"));
    EXPECT_FALSE(module.FieldExists("Users", "NoSuchField"));
    const auto settings = module.ConnectionSettings();
    // MON$FORCED_WRITES = 1 means every commit waits for the disk.
    EXPECT_EQ(test::QueryInt(settings, "SELECT MON$FORCED_WRITES FROM MON$DATABASE"), 1)
        << "the finished file waits for the disk at every commit";
    // The three key generators used by the inserts in the next test must all exist.
    EXPECT_EQ(test::QueryInt(settings, "SELECT COUNT(*) FROM RDB$GENERATORS WHERE "
                                       "RDB$GENERATOR_NAME IN ('TEMPLATES_TEMPLATEID_GEN', "
                                       "'USERS_ID_GEN', 'COMPUTERS_ID_GEN')"),
              3);
    // Disconnecting first means the bytes compared below are read with no connection open.
    module.Disconnect();

    const std::string before = ReadText(module.DatabaseFile());
    // A second CreateDatabase must fail with this exact message and leave the file's bytes
    // unchanged.
    EXPECT_FALSE(module.CreateDatabase());
    EXPECT_EQ(module.LastError(), "Storage file already exists: " + module.DatabaseFile());
    EXPECT_EQ(ReadText(module.DatabaseFile()), before);
}

TEST_F(FirebirdDataModuleTest, KeysComeFromTheGeneratorsAndUpperColumnsAreDerived) {
    const auto settings = FreshDatabase();
    // One row gives ID 77 itself and the other gives none. Only UserName is set for users, and
    // only Computer for the computer.
    test::RunSql(settings, {"INSERT INTO Users (ID, UserName) VALUES (77, 'jürgen')",
                            "INSERT INTO Users (UserName) VALUES ('bob')",
                            "INSERT INTO Computers (Computer) VALUES ('pc1.example.test')"});
    // gen_id with an increment of 0 reads the generator's current value without moving it. The
    // largest ID equals it, so both user rows took their keys from the generator.
    EXPECT_EQ(test::QueryInt(settings, "SELECT MAX(ID) FROM Users"),
              test::QueryInt(settings, "SELECT gen_id(USERS_ID_GEN,0) FROM RDB$DATABASE"));
    EXPECT_EQ(test::QueryInt(settings, "SELECT COUNT(*) FROM Users WHERE ID = 77"), 0)
        << "a key given by the program is replaced by the generator's";
    // The upper column is derived with the non-ASCII letter included ('ü' becomes 'Ü'). TemplateID
    // defaults to -1.
    EXPECT_EQ(test::QueryInt(settings, "SELECT COUNT(*) FROM Users WHERE UserName_UPPER = "
                                       "'JÜRGEN' AND TemplateID = -1"),
              1);
    EXPECT_EQ(test::QueryInt(settings, "SELECT COUNT(*) FROM Computers WHERE Computer_UPPER = "
                                       "'PC1.EXAMPLE.TEST' AND UpdateReqd = 0 AND Installed = 0"),
              1);
    // The id the helper returns must be the template generator's current value.
    const std::int64_t id = test::InsertTemplateRow(settings, "T", "", "data");
    EXPECT_EQ(id, test::QueryInt(settings,
                                 "SELECT gen_id(TEMPLATES_TEMPLATEID_GEN,0) FROM RDB$DATABASE"));
}

TEST_F(FirebirdDataModuleTest, RevisionRisesExactlyWhenTheDataChanges) {
    const auto settings = FreshDatabase();
    // Revision 9 given in the insert is ignored and the row starts at 0. Each step below is
    // traced: new data gives 1, the same data with a new name stays 1, setting Revision directly
    // stays 1, a stream one zero byte longer gives 2, and NULL data gives 3.
    test::RunSql(settings, {"INSERT INTO Templates (TemplateName, Data, Revision) "
                            "VALUES ('t', x'01', 9)"});
    const std::string revision = "SELECT Revision FROM Templates";
    EXPECT_EQ(test::QueryInt(settings, revision), 0) << "a new row starts at 0";
    test::RunSql(settings, {"UPDATE Templates SET Data = x'02'"});
    EXPECT_EQ(test::QueryInt(settings, revision), 1);
    test::RunSql(settings, {"UPDATE Templates SET Data = x'02', TemplateName = 'renamed'"});
    EXPECT_EQ(test::QueryInt(settings, revision), 1) << "same data, same revision";
    test::RunSql(settings, {"UPDATE Templates SET Revision = 50"});
    EXPECT_EQ(test::QueryInt(settings, revision), 1) << "only the database moves it";
    test::RunSql(settings, {"UPDATE Templates SET Data = x'0200'"});
    EXPECT_EQ(test::QueryInt(settings, revision), 2) << "a longer stream with a zero byte more";
    test::RunSql(settings, {"UPDATE Templates SET Data = NULL"});
    EXPECT_EQ(test::QueryInt(settings, revision), 3);
}

TEST_F(FirebirdDataModuleTest, VersionCannotBeDeterminedWithoutTheSystemTableOrItsRow) {
    struct Case {
        std::vector<std::string> sql;
        std::string error;
    };
    // Three ways the version cannot be read: the table is gone, the table lacks VERSION, or the
    // table has no row. Each gives version 0 with its own message, while Connect still succeeds.
    const std::vector<Case> cases = {
        {{"DROP TABLE SYSINT"}, "System Table missing from Database"},
        {{"DROP TABLE SYSINT", "CREATE TABLE SYSINT (OTHER INTEGER)"},
         "System Table missing Version Field"},
        {{"DELETE FROM SYSINT"}, "Unable to determine DB version"},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder and database, so one case's drops do not reach the next.
        test::TempFolder folder;
        const auto settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
        test::CreateDatabase(settings);
        test::RunSql(settings, c.sql);
        // No settings file exists, and the module reaches the database in `folder` through the
        // second argument.
        TFirebirdDataModule module(m_folder.File("none.ini"), folder.Path().string());
        ASSERT_TRUE(module.Connect()) << module.LastError();
        EXPECT_EQ(module.GetDBVersion(), 0) << c.error;
        EXPECT_EQ(module.LastError(), c.error);
    }
}

TEST_F(FirebirdDataModuleTest, EveryOlderSchemaIsUpgradedToFour) {
    struct Case {
        std::string name;
        std::vector<std::string> sql;
    };
    // The first three cases lack SETTINGS. Versions 2 and 3 keep SETTINGS but carry an older
    // number. The last case keeps SETTINGS under version 1, so the step that adds SETTINGS must
    // cope with the table already being there.
    const std::vector<Case> cases = {
        {"version 1", {"DROP TABLE SETTINGS", "UPDATE SYSINT SET VERSION = 1"}},
        {"version 0", {"DROP TABLE SETTINGS", "UPDATE SYSINT SET VERSION = 0"}},
        {"no version row", {"DROP TABLE SETTINGS", "DELETE FROM SYSINT"}},
        {"version 2", {"UPDATE SYSINT SET VERSION = 2"}},
        {"version 3", {"UPDATE SYSINT SET VERSION = 3"}},
        {"version 4", {}},
        {"version 1 whose SETTINGS step was interrupted", {"UPDATE SYSINT SET VERSION = 1"}},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        const auto settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
        test::CreateDatabase(settings);
        test::RunSql(settings, c.sql);
        TFirebirdDataModule module(m_folder.File("none.ini"), folder.Path().string());
        ASSERT_TRUE(module.Connect()) << module.LastError();
        EXPECT_TRUE(module.UpgradeDatabase()) << c.name << ": " << module.LastError();
        EXPECT_EQ(module.GetDBVersion(), 4) << c.name;
        EXPECT_TRUE(module.TableExists("SETTINGS")) << c.name;
        EXPECT_TRUE(module.FieldExists("SETTINGS", "PW")) << c.name;
        // Exactly one SYSINT row must be left afterwards. In the "no version row" case that row
        // must be added, and in no case may a second row appear.
        EXPECT_EQ(test::QueryInt(settings, "SELECT COUNT(*) FROM SYSINT"), 1) << c.name;
    }
}

TEST_F(FirebirdDataModuleTest, UnknownVersionsAndAMissingSystemTableEndTheUpgradeWithFailure) {
    struct Case {
        std::vector<std::string> sql;
        std::string errorPart;
        int versionAfter;
    };
    // Versions 5 and -1 are not known: the upgrade fails and leaves the number as it was. Without
    // SYSINT, writing the version fails, and the version still reads as 0.
    const std::vector<Case> cases = {
        {{"UPDATE SYSINT SET VERSION = 5"}, "schema version 5", 5},
        {{"UPDATE SYSINT SET VERSION = -1"}, "schema version -1", -1},
        {{"DROP TABLE SETTINGS", "DROP TABLE SYSINT"},
         "Unable to set the version information: ",
         0},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        const auto settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
        test::CreateDatabase(settings);
        test::RunSql(settings, c.sql);
        TFirebirdDataModule module(m_folder.File("none.ini"), folder.Path().string());
        ASSERT_TRUE(module.Connect()) << module.LastError();
        EXPECT_FALSE(module.UpgradeDatabase()) << c.errorPart;
        EXPECT_NE(module.LastError().find(c.errorPart), std::string::npos) << module.LastError();
        EXPECT_EQ(module.GetDBVersion(), c.versionAfter);
    }
}

// With no Connect first, the look-ups throw DbError. UpgradeDatabase instead returns false and
// leaves a message in LastError.
TEST_F(FirebirdDataModuleTest, SystemTableLookUpsWithoutAConnectionThrow) {
    TFirebirdDataModule module(m_folder.File("none.ini"), m_folder.Path().string());
    EXPECT_THROW(module.TableExists("SYSINT"), db::DbError);
    EXPECT_THROW(module.GetDBVersion(), db::DbError);
    EXPECT_FALSE(module.UpgradeDatabase());
    EXPECT_NE(module.LastError(), "");
}

} // namespace
} // namespace horalis
