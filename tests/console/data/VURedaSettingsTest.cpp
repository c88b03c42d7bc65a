// The console's settings file and the settings files it prepares for the
// agent and the server.
#include "console/data/VURedaSettings.h"

#include "client/ClientSettings.h"
#include "core/IniFile.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "platform/NetworkIdentity.h"
#include "server/NTService1.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace horalis {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails, so a
// missing file never matches 0600.
mode_t ModeOf(const std::string& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Uses EXPECT rather than ASSERT, so a failed load is recorded and the test goes on with whatever
// the IniFile holds.
IniFile Read(const std::string& file) {
    IniFile ini;
    EXPECT_TRUE(ini.LoadFromFile(file));
    EXPECT_TRUE(ini.FileFound()) << file;
    return ini;
}

class VURedaSettingsTest : public ::testing::Test {
protected:
    std::string Config() const { return m_folder.File("Config.ini"); }

    test::TempFolder m_folder;
};

TEST_F(VURedaSettingsTest, ANewObjectHasTheDefaultsAndSavesThemInOrder) {
    TVURedaSettings settings(m_folder.Path().string());
    // The data folder gets a trailing slash, and the config file is Config.ini inside it.
    EXPECT_EQ(settings.DataFolder(), m_folder.Path().string() + "/");
    EXPECT_EQ(settings.ConfigFile(), Config());
    EXPECT_FALSE(settings.Loaded());
    const std::string fqdn = GetComputerFQDN();
    const auto dot = fqdn.find('.');
    // The default domain is everything after the first dot of the FQDN, so "host.corp.test" gives
    // "corp.test". A name without a dot gives "".
    const std::string domain = dot == std::string::npos ? "" : fqdn.substr(dot + 1);
    EXPECT_EQ(settings.ServerHost(), fqdn);
    EXPECT_EQ(settings.DomainName(), domain);

    // Save writes the thirteen keys of [Settings] in this fixed order, with the defaults checked
    // below. It leaves the file readable and writable by its owner only (0600).
    ASSERT_TRUE(settings.Save(Config())) << settings.LastError();
    const IniFile ini = Read(Config());
    EXPECT_THAT(ini.ReadSection("Settings"),
                ElementsAre("Auto Install", "UDP Port", "Network Scan Style", "Networked",
                            "Check Frequency", "IP Start", "IP End", "AD Root", "Domain Name",
                            "Domain Login", "Domain Password", "Server Host", "Server Port"));
    EXPECT_EQ(ini.ReadString("Settings", "UDP Port", ""), "5971");
    EXPECT_EQ(ini.ReadString("Settings", "Server Port", ""), "5970");
    EXPECT_EQ(ini.ReadString("Settings", "Networked", ""), "1");
    EXPECT_EQ(ini.ReadString("Settings", "Auto Install", ""), "1");
    EXPECT_EQ(ini.ReadString("Settings", "Network Scan Style", ""), "0");
    EXPECT_EQ(ini.ReadString("Settings", "Check Frequency", ""), "1");
    EXPECT_EQ(ini.ReadString("Settings", "IP Start", ""), "0.0.0.0");
    EXPECT_EQ(ini.ReadString("Settings", "IP End", ""), "0.0.0.0");
    EXPECT_EQ(ini.ReadString("Settings", "AD Root", "x"), "");
    EXPECT_EQ(ini.ReadString("Settings", "Domain Name", "x"), domain);
    EXPECT_EQ(ini.ReadString("Settings", "Domain Password", "x"), "");
    EXPECT_EQ(ini.ReadString("Settings", "Server Host", ""), fqdn);
    EXPECT_EQ(ModeOf(Config()), 0600u);
}

TEST_F(VURedaSettingsTest, EveryValueSurvivesASaveAndALoad) {
    TVURedaSettings written(m_folder.Path().string());
    written.SetAutoInstall(false);
    written.SetUDPPort(6100);
    written.SetScanStyle(2);
    written.SetNetworked(false);
    // A negative check frequency such as -3 is kept as given.
    written.SetCheckFrequency(-3);
    written.SetIPStart("10.1.2.3");
    written.SetIPEnd("10.1.2.200");
    written.SetADRoot("DC=example,DC=test");
    written.SetDomainName("example.test");
    written.SetDomainLogin("EXAMPLE\\admin");
    // '=' and ';' are INI syntax characters and the umlauts are non-ASCII, yet the password must
    // still come back unchanged.
    written.SetDomainPassword("pässwörd = 1;");
    written.SetServerHost("srv.example.test");
    written.SetServerPort(6001);
    ASSERT_TRUE(written.Save(Config())) << written.LastError();

    TVURedaSettings read(m_folder.Path().string());
    ASSERT_TRUE(read.Load(Config())) << read.LastError();
    EXPECT_TRUE(read.Loaded());
    // gtest evaluates the streamed message only when the check fails, so front() is called only on
    // a non-empty list.
    EXPECT_TRUE(read.Warnings().empty()) << read.Warnings().front();
    EXPECT_FALSE(read.AutoInstall());
    EXPECT_EQ(read.UDPPort(), 6100);
    EXPECT_EQ(read.ScanStyle(), 2);
    EXPECT_FALSE(read.Networked());
    EXPECT_EQ(read.CheckFrequency(), -3);
    EXPECT_EQ(read.IPStart(), "10.1.2.3");
    EXPECT_EQ(read.IPEnd(), "10.1.2.200");
    EXPECT_EQ(read.ADRoot(), "DC=example,DC=test");
    EXPECT_EQ(read.DomainName(), "example.test");
    EXPECT_EQ(read.DomainLogin(), "EXAMPLE\\admin");
    EXPECT_EQ(read.DomainPassword(), "pässwörd = 1;");
    EXPECT_EQ(read.ServerHost(), "srv.example.test");
    EXPECT_EQ(read.ServerPort(), 6001);
}

TEST_F(VURedaSettingsTest, TheDomainPasswordIsStoredEncipheredUnderTheDefaultKey) {
    const std::string password = "Winter2026!";
    TVURedaSettings settings(m_folder.Path().string());
    EXPECT_EQ(settings.DefaultKey(), DefaultConsoleKey);
    settings.SetDomainPassword(password);
    ASSERT_TRUE(settings.Save(Config()));
    const std::string text = test::ReadTextFile(Config());
    // The plain password appears nowhere in the file's text.
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    const std::string stored = Read(Config()).ReadString("Settings", "Domain Password", "");
    // The stored text equals enciphering with DefaultConsoleKey, the key a new object reports when
    // Config.ini sets none.
    EXPECT_EQ(stored, EncipherText(password, DefaultConsoleKey));
    // Creating the object installed the key for the process as well.
    EXPECT_EQ(DecipherText(stored, ""), password);
}

TEST_F(VURedaSettingsTest, TheDefaultKeyIsASettingOfConfigIni) {
    // A site key in [Security] DefaultKey replaces the built-in one, and the password in this file
    // is enciphered under it.
    test::WriteTextFile(Config(), "[Security]\nDefaultKey=Our own key text of this site\n"
                                  "[Settings]\nDomain Password=" +
                                      EncipherText("pw", "Our own key text of this site") + "\n");
    TVURedaSettings settings(m_folder.Path().string());
    ASSERT_TRUE(settings.Load(Config()));
    EXPECT_EQ(settings.DefaultKey(), "Our own key text of this site");
    EXPECT_EQ(settings.DomainPassword(), "pw");
    // Load also made the site key the process-wide default, which DecipherText uses when it is
    // given an empty key.
    EXPECT_EQ(DecipherText(EncipherText("x", "Our own key text of this site"), ""), "x")
        << "the process's default key follows the setting";
    settings.SetDomainPassword("new");
    ASSERT_TRUE(settings.Save(Config()));
    const IniFile ini = Read(Config());
    EXPECT_EQ(ini.ReadString("Settings", "Domain Password", ""),
              EncipherText("new", "Our own key text of this site"));
    // Save keeps the site key in the file and enciphers the new password under it.
    EXPECT_EQ(ini.ReadString("Security", "DefaultKey", ""), "Our own key text of this site");

    // The agent answers the console's queries under this key, so it gets it.
    const std::string client = m_folder.File("HoraCli.INI");
    ASSERT_TRUE(settings.SaveClientIni(client)) << settings.LastError();
    EXPECT_EQ(ClientSettings::Load(client).defaultKey, "Our own key text of this site");
    // Restores the built-in process-wide key so later tests in the same process do not run under
    // this site key.
    SetSeed(DefaultConsoleKey);
}

TEST_F(VURedaSettingsTest, AMissingFileLeavesTheValuesAndIsNotLoaded) {
    TVURedaSettings settings(m_folder.Path().string());
    settings.SetUDPPort(7000);
    // A missing file is not an error. Load returns true, Loaded() stays false, LastError stays
    // empty, and values set earlier, such as UDP port 7000, are kept.
    EXPECT_TRUE(settings.Load(Config()));
    EXPECT_FALSE(settings.Loaded());
    EXPECT_EQ(settings.UDPPort(), 7000);
    EXPECT_TRUE(settings.LastError().empty());
}

TEST_F(VURedaSettingsTest, MissingKeysGiveTheirDefaults) {
    test::WriteTextFile(Config(), "[Settings]\nUDP Port=6200\n");
    TVURedaSettings settings(m_folder.Path().string());
    settings.SetServerPort(1234);
    settings.SetServerHost("elsewhere");
    // An existing file resets every key it lacks to its default, even over values set earlier.
    // Server port 1234 becomes 5970, and the host goes back to this computer's FQDN.
    ASSERT_TRUE(settings.Load(Config()));
    EXPECT_TRUE(settings.Loaded());
    EXPECT_EQ(settings.UDPPort(), 6200);
    EXPECT_EQ(settings.ServerPort(), 5970);
    EXPECT_EQ(settings.ServerHost(), GetComputerFQDN());
    EXPECT_EQ(settings.IPStart(), "0.0.0.0");
    EXPECT_TRUE(settings.Networked());
}

TEST_F(VURedaSettingsTest, BrokenLinesAndValuesAreReportedAndTheRestIsLoaded) {
    test::WriteTextFile(Config(), "[Settings]\n"                 // 1
                                  "UDP Port=fifty\n"             // 2
                                  "Server Port=70000\n"          // 3
                                  "this line means nothing\n"    // 4
                                  "Networked=maybe\n"            // 5
                                  "IP Start=10.0.0.1\n"          // 6
                                  "Network Scan Style=300\n"     // 7
                                  "Domain Password=ZZ-not-hex\n" // 8
                                  "[Window\n"                    // 9
                                  "Server Host=srv.example.test\n");
    TVURedaSettings settings(m_folder.Path().string());
    // Load still returns true and takes every good line. Each bad line adds one warning naming the
    // file and line, plus the key where there is one, and that key keeps its default.
    ASSERT_TRUE(settings.Load(Config()));
    EXPECT_TRUE(settings.Loaded());
    // "fifty" is not a number and 70000 is above the largest port, 65535, so the two ports stay at
    // 5971 and 5970.
    EXPECT_EQ(settings.UDPPort(), 5971);
    EXPECT_EQ(settings.ServerPort(), 5970);
    EXPECT_TRUE(settings.Networked());
    // "maybe" is not a boolean and 300 is refused as a scan style, so both settings stay at their
    // defaults.
    EXPECT_EQ(settings.ScanStyle(), 0);
    EXPECT_EQ(settings.IPStart(), "10.0.0.1");
    EXPECT_EQ(settings.ServerHost(), "srv.example.test");
    // A value that cannot be deciphered leaves the password empty.
    EXPECT_EQ(settings.DomainPassword(), "");
    const auto& warnings = settings.Warnings();
    EXPECT_EQ(warnings.size(), 7u);
    EXPECT_THAT(warnings, Contains(AllOf(HasSubstr(Config() + ", line 2"), HasSubstr("UDP Port"))));
    EXPECT_THAT(warnings,
                Contains(AllOf(HasSubstr(Config() + ", line 3"), HasSubstr("Server Port"))));
    EXPECT_THAT(warnings, Contains(HasSubstr(Config() + ", line 4")));
    EXPECT_THAT(warnings,
                Contains(AllOf(HasSubstr(Config() + ", line 5"), HasSubstr("Networked"))));
    EXPECT_THAT(warnings,
                Contains(AllOf(HasSubstr(Config() + ", line 7"), HasSubstr("Network Scan Style"))));
    EXPECT_THAT(warnings,
                Contains(AllOf(HasSubstr(Config() + ", line 8"), HasSubstr("Domain Password"))));
    EXPECT_THAT(warnings, Contains(HasSubstr(Config() + ", line 9")));
}

TEST_F(VURedaSettingsTest, AFileOfBinaryJunkLoadsAsDefaults) {
    std::string junk;
    // 7919 is odd, so each run of 256 consecutive values of i yields every byte value once, and
    // the 4096 bytes are sixteen such runs.
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 7919) % 256);
    test::WriteTextFile(Config(), junk);
    TVURedaSettings settings(m_folder.Path().string());
    // Bytes with no usable line still load with true and leave the defaults in place.
    ASSERT_TRUE(settings.Load(Config()));
    EXPECT_EQ(settings.UDPPort(), 5971);
    EXPECT_EQ(settings.ServerPort(), 5970);
}

TEST_F(VURedaSettingsTest, AFileThatCannotBeReadIsNeitherLoadedNorReplaced) {
    // A folder at the file's path makes both reading and writing fail, and Save must refuse rather
    // than replace the folder.
    fs::create_directory(Config()); // a folder where the file should be
    TVURedaSettings settings(m_folder.Path().string());
    EXPECT_FALSE(settings.Load(Config()));
    EXPECT_FALSE(settings.LastError().empty());
    EXPECT_FALSE(settings.Loaded());
    EXPECT_FALSE(settings.Save(Config()));
    EXPECT_TRUE(fs::is_directory(Config()));
}

TEST_F(VURedaSettingsTest, SavingKeepsOtherSectionsKeysAndComments) {
    const std::string before = "; the console's settings\n"
                               "[Window]\nLeft=10\nTop=20\n\n"
                               "[Settings]\nUDP Port=1\nOur Own Key=kept\n# a comment\n"
                               "[Security]\nVersionText=something\n";
    test::WriteTextFile(Config(), before);
    TVURedaSettings settings(m_folder.Path().string());
    ASSERT_TRUE(settings.Load(Config()));
    settings.SetUDPPort(6300);
    ASSERT_TRUE(settings.Save(Config()));
    const std::string after = test::ReadTextFile(Config());
    // Save rewrites its keys in place. The leading comment, [Window], the unknown key and the '#'
    // line keep their position and text, and only the UDP Port value changes.
    EXPECT_EQ(after.rfind("; the console's settings\n[Window]\nLeft=10\nTop=20\n\n[Settings]\n"
                          "UDP Port=6300\nOur Own Key=kept\n# a comment\n",
                          0),
              0u)
        << after;
    const IniFile ini = Read(Config());
    EXPECT_EQ(ini.ReadString("Security", "VersionText", ""), "something");
    // Keys the file lacked, such as Server Port, are added with their values.
    EXPECT_EQ(ini.ReadString("Settings", "Server Port", ""), "5970");
}

TEST_F(VURedaSettingsTest, TheSessionTextIsMadeOnceAndKept) {
    TVURedaSettings settings(m_folder.Path().string());
    ASSERT_TRUE(settings.Save(Config()));
    // Save alone does not create a session text.
    EXPECT_FALSE(Read(Config()).ValueExists("Security", "SessionText")) << "made when first needed";

    // The first SessionText() call makes a 40-character text unlike the public default and writes
    // it to Config.ini at once. Later calls return the same text.
    const std::string text = settings.SessionText();
    EXPECT_EQ(text.size(), 40u);
    EXPECT_NE(text, DefaultSessionText);
    EXPECT_EQ(Read(Config()).ReadString("Security", "SessionText", ""), text);
    EXPECT_EQ(settings.SessionText(), text);

    TVURedaSettings other(m_folder.Path().string());
    // A new object finds the stored text in Config.ini without Load being called.
    EXPECT_EQ(other.SessionText(), text) << "read from Config.ini";
    TVURedaSettings loaded(m_folder.Path().string());
    ASSERT_TRUE(loaded.Load(Config()));
    EXPECT_EQ(loaded.SessionText(), text);
    // A later Save keeps the text, and the file stays at 0600.
    ASSERT_TRUE(loaded.Save(Config()));
    EXPECT_EQ(Read(Config()).ReadString("Security", "SessionText", ""), text);
    EXPECT_EQ(ModeOf(Config()), 0600u);
}

TEST_F(VURedaSettingsTest, ThePublicSessionTextIsReplacedByOneOfTheSite) {
    test::WriteTextFile(Config(), std::string("[Settings]\n[Security]\nSessionText=") +
                                      DefaultSessionText + "\n");
    TVURedaSettings settings(m_folder.Path().string());
    ASSERT_TRUE(settings.Load(Config()));
    // Loading the public default text raises a warning. The first SessionText() call then makes a
    // new text and stores it in place of the old one.
    EXPECT_THAT(settings.Warnings(), Contains(HasSubstr("SessionText")));
    const std::string text = settings.SessionText();
    EXPECT_NE(text, DefaultSessionText);
    EXPECT_EQ(Read(Config()).ReadString("Security", "SessionText", ""), text);
}

TEST_F(VURedaSettingsTest, AConfigIniWithOnlyTheSessionTextIsNoConfiguration) {
    TVURedaSettings settings(m_folder.Path().string());
    ASSERT_FALSE(settings.SessionText().empty());
    TVURedaSettings later(m_folder.Path().string());
    // The file holds only the [Security] session text written by the first object. It loads with
    // true but does not count as a configuration, so Loaded() stays false.
    ASSERT_TRUE(later.Load(Config()));
    EXPECT_FALSE(later.Loaded());
}

TEST_F(VURedaSettingsTest, SaveClientIniChangesOnlyItsKeys) {
    const std::string client = m_folder.File("HoraCli.INI");
    test::WriteTextFile(client, "; prepared by hand\n"
                                "[Settings]\nDebug=2\nUDP Port=1\nDebugFileSize=1000\n\n"
                                "[Server]\nHostname=old.example.test\nPort=1\nReadTimeout=30\n\n"
                                "[Intervals]\nRetry=100\n");
    ::chmod(client.c_str(), 0644);
    TVURedaSettings settings(m_folder.Path().string());
    settings.SetUDPPort(6400);
    settings.SetServerHost("srv.example.test");
    settings.SetServerPort(6401);
    // SaveClientIni changes only UDP Port, Hostname and Port in place, and appends a [Security]
    // section with the session text. Every other line, the comment and the blank lines stay as
    // they were.
    ASSERT_TRUE(settings.SaveClientIni(client)) << settings.LastError();
    // The text read here is the one SaveClientIni created and wrote, since it is made once and
    // kept.
    const std::string session = settings.SessionText();
    EXPECT_EQ(test::ReadTextFile(client),
              "; prepared by hand\n"
              "[Settings]\nDebug=2\nUDP Port=6400\nDebugFileSize=1000\n\n"
              "[Server]\nHostname=srv.example.test\nPort=6401\nReadTimeout=30\n\n"
              "[Intervals]\nRetry=100\n"
              "\n[Security]\nSessionText=" +
                  session + "\n");
    // Writing the session text takes the file from 0644 to 0600.
    EXPECT_EQ(ModeOf(client), 0600u) << "it holds the session text now";

    // What the agent reads from it.
    const ClientSettings read = ClientSettings::Load(client);
    EXPECT_TRUE(read.errors.empty());
    EXPECT_EQ(read.udpPort, 6400);
    EXPECT_EQ(read.serverHost, "srv.example.test");
    EXPECT_EQ(read.serverPort, 6401);
    EXPECT_EQ(read.sessionText, session);
    // With the built-in key in use, no DefaultKey line is written, and the agent's reader still
    // yields that same key.
    EXPECT_EQ(read.defaultKey, settings.DefaultKey());
}

TEST_F(VURedaSettingsTest, SaveServerIniGivesTheServerItsPortAndTheSessionText) {
    const std::string server = m_folder.File("HoraSrv.INI");
    TVURedaSettings settings(m_folder.Path().string());
    settings.SetServerPort(6500);
    // SaveServerIni writes the port under both [Server] Port and [Settings] Port, and it leaves
    // the file at 0600.
    ASSERT_TRUE(settings.SaveServerIni(server)) << settings.LastError();
    const IniFile ini = Read(server);
    EXPECT_EQ(ini.ReadString("Server", "Port", ""), "6500");
    EXPECT_EQ(ini.ReadString("Settings", "Port", ""), "6500");
    EXPECT_EQ(ModeOf(server), 0600u);

    const ServerSettings read = ServerSettings::Read(ini);
    EXPECT_TRUE(read.errors.empty());
    EXPECT_EQ(read.port, 6500);
    EXPECT_EQ(read.sessionText, settings.SessionText());
    // The server file's session text is the console's own, which is also stored in Config.ini, and
    // that file is kept at 0600.
    EXPECT_EQ(Read(Config()).ReadString("Security", "SessionText", ""), read.sessionText);
    EXPECT_EQ(ModeOf(Config()), 0600u);
}

TEST_F(VURedaSettingsTest, AnExistingConfigIniIsMadePrivateBeforeItGetsASecret) {
    test::WriteTextFile(Config(), "[Settings]\nUDP Port=6000\n");
    ::chmod(Config().c_str(), 0644);
    TVURedaSettings settings(m_folder.Path().string());
    ASSERT_TRUE(settings.Load(Config()));
    // The file existed at 0644; adding the session text makes it 0600.
    ASSERT_FALSE(settings.SessionText().empty());
    EXPECT_EQ(ModeOf(Config()), 0600u);
}

} // namespace
} // namespace horalis
