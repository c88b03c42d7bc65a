/*
 * Exercises IniFile, a settings reader and writer that keeps every loaded line, malformed ones
 * included, so that a save changes only the lines that were written. Tests either build an IniFile
 * from text through FromText and compare ToText, or work on real files in a per-test temporary
 * folder through WriteRaw, ReadRaw and UpdateFile. The cases cover lookup without case, defaults
 * for missing or unparsable values, duplicate sections and keys, malformed lines, refused names
 * and values, kept line breaks and byte order marks, whole-file replacement with permissions, and
 * refusing to save over a file that failed to load.
 */
#include "core/IniFile.h"

#include "core/FileUtils.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// Fixture giving each test its own temporary folder; m_dir is initialised from m_temp because
// members are built in declaration order, so placing m_dir above m_temp would read the path of a
// folder not yet built.
class IniFileTest : public ::testing::Test {
protected:
    test::TempFolder m_temp{"horalis-ini"};
    const fs::path m_dir = m_temp.Path();

    // Joins a name to the test folder; a name with a subfolder, as in the missing-file test, gives
    // a path whose folder does not exist yet.
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // Binary mode writes "\r\n" byte for byte on every platform, and the stream is flushed and
    // closed when out leaves scope, before any IniFile opens the file.
    static void WriteRaw(const std::string& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    // Reads the saved bytes raw with a cap of 1 << 20 (1,048,576) bytes; a failed read marks the
    // test failed instead of aborting it.
    static std::string ReadRaw(const std::string& file) {
        std::string content;
        EXPECT_TRUE(ReadWholeFile(file, content, 1 << 20));
        return content;
    }

};

// Builds an IniFile with no file behind it, so tests can compare ToText with the input without
// touching disk; the result of LoadFromText is not checked.
IniFile FromText(std::string_view text) {
    IniFile ini;
    ini.LoadFromText(text);
    return ini;
}

} // namespace

// The expected output shows a new key placed after the last non-blank line of its section, a
// changed key keeping its spacing around "=", a new section appended after a blank line, and CRLF
// used for every added line.
TEST_F(IniFileTest, SaveKeepsWhatWasNotTouchedAndChangesOnlyWhatWasWritten) {
    const std::string file = PathOf("HoraCli.INI");
    WriteRaw(file, "; prepared by the console\r\n"
                   "orphan=before any section\r\n"
                   "[Settings]\r\n"
                   "# level 0, 1 or 2\r\n"
                   "  Debug = 1  \r\n"
                   "UDP Port = 5971\r\n"
                   "a line without an equals sign\r\n"
                   "\r\n"
                   "[ Server ]\r\n"
                   "Hostname=srv.example.test\r\n"
                   "Port =5970\r\n"
                   "\r\n"
                   "[Other]\r\n"
                   "Keep=me\r\n");
    IniFile ini(file);
    ASSERT_FALSE(ini.LoadFailed());
    ASSERT_TRUE(ini.FileFound());

    // The header is "[ Server ]" with inner spaces, so the match also ignores spaces inside the
    // brackets and rewrites "Port =5970" in place instead of adding a key.
    EXPECT_TRUE(ini.WriteInteger("server", "PORT", 6000)); // existing key, other spelling
    EXPECT_TRUE(ini.WriteInteger("Settings", "DebugFileSize", 1024)); // new key
    EXPECT_TRUE(ini.WriteString("Security", "SessionText", "x y"));   // new section
    std::string error;
    ASSERT_TRUE(ini.UpdateFile(&error)) << error;

    EXPECT_EQ(ReadRaw(file), "; prepared by the console\r\n"
                             "orphan=before any section\r\n"
                             "[Settings]\r\n"
                             "# level 0, 1 or 2\r\n"
                             "  Debug = 1  \r\n"
                             "UDP Port = 5971\r\n"
                             "a line without an equals sign\r\n"
                             "DebugFileSize=1024\r\n"
                             "\r\n"
                             "[ Server ]\r\n"
                             "Hostname=srv.example.test\r\n"
                             "Port =6000\r\n"
                             "\r\n"
                             "[Other]\r\n"
                             "Keep=me\r\n"
                             "\r\n"
                             "[Security]\r\n"
                             "SessionText=x y\r\n");

    // A fresh load shows the saved text parses back to the same values, including the untouched
    // Debug entry padded with spaces on both sides.
    IniFile again(file);
    EXPECT_EQ(again.ReadInteger("Server", "Port", 0), 6000);
    EXPECT_EQ(again.ReadInteger("Settings", "Debug", 0), 1);
    EXPECT_EQ(again.ReadInteger("Settings", "DebugFileSize", 0), 1024);
    EXPECT_EQ(again.ReadString("Security", "SessionText", ""), "x y");
    EXPECT_EQ(again.ReadString("Other", "Keep", ""), "me");
}

TEST_F(IniFileTest, NamesMatchWithoutCaseOrSurroundingSpaceAndKeepTheirSpelling) {
    // Spaces around section names, keys and values are trimmed, but inner spaces stay, so the
    // value keeps the double space in "a b  c".
    const auto ini = FromText("[ Settings ]\n udp port  =  5971 \nHostName=a b  c\n");
    EXPECT_EQ(ini.ReadInteger("SETTINGS", "UDP Port", 0), 5971);
    EXPECT_EQ(ini.ReadInteger(" settings ", " Udp Port ", 0), 5971);
    EXPECT_EQ(ini.ReadString("settings", "hostname", ""), "a b  c");
    EXPECT_TRUE(ini.SectionExists("settings"));
    EXPECT_TRUE(ini.ValueExists("Settings", "UDP PORT"));
    EXPECT_FALSE(ini.ValueExists("Settings", "UDP"));
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>({"Settings"}));
    // Keys come back in file order with their stored spelling, not the spelling used in the query.
    EXPECT_EQ(ini.ReadSection("settings"), std::vector<std::string>({"udp port", "HostName"}));
}

TEST_F(IniFileTest, ReadsGiveTheDefaultWhenMissingOrUnreadable) {
    const auto ini = FromText("[S]\n"
                              "dec=42\nneg=-7\nplus=+8\nhex1=$1F\nhex2=0x10\nmax=2147483647\n"
                              "min=-2147483648\nbig=2147483648\nword=abc\ntrail=12abc\n"
                              "empty=\nspace=1 2\nzero=0\ntwo=2\nt=TRUE\nf=false\nyes=yes\n"
                              "lonely$=$\n");
    struct IntCase {
        const char* key;
        int expected;
    };
    // "$1F" is 31 and "0x10" is 16; a "$" with no digits, trailing letters, an inner space and an
    // empty value all give the default -99, as does 2147483648, one past the int maximum, so
    // overflow is not wrapped.
    for (const auto& c : std::vector<IntCase>{{"dec", 42},
                                              {"neg", -7},
                                              {"plus", 8},
                                              {"hex1", 31},
                                              {"hex2", 16},
                                              {"max", 2147483647},
                                              {"min", -2147483647 - 1},
                                              {"big", -99},
                                              {"word", -99},
                                              {"trail", -99},
                                              {"empty", -99},
                                              {"space", -99},
                                              {"lonely$", -99},
                                              {"missing", -99}})
        EXPECT_EQ(ini.ReadInteger("S", c.key, -99), c.expected) << c.key;
    EXPECT_EQ(ini.ReadInteger("NoSuchSection", "dec", -99), -99);

    // Each key is read with both defaults, so a value that parses can be told apart from one that
    // falls back to the default.
    struct BoolCase {
        const char* key;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    };
    // Any nonzero integer is true and 0 is false; "TRUE" and "false" are read without case, while
    // "yes", an empty value and a missing key return whichever default was passed.
    for (const auto& c : std::vector<BoolCase>{{"zero", false, false},
                                               {"dec", true, true},
                                               {"two", true, true},
                                               {"t", true, true},
                                               {"f", false, false},
                                               {"yes", false, true},
                                               {"empty", false, true},
                                               {"missing", false, true}}) {
        EXPECT_EQ(ini.ReadBool("S", c.key, false), c.whenDefaultFalse) << c.key;
        EXPECT_EQ(ini.ReadBool("S", c.key, true), c.whenDefaultTrue) << c.key;
    }
    EXPECT_EQ(ini.ReadString("S", "missing", "fallback"), "fallback");
    // An empty value still exists, so ReadString returns it instead of the fallback, whereas
    // ReadInteger and ReadBool treat it as unreadable.
    EXPECT_EQ(ini.ReadString("S", "empty", "fallback"), "");
}

TEST_F(IniFileTest, WrittenBooleansAndIntegersReadBack) {
    IniFile ini;
    ini.WriteBool("Settings", "Networked", true);
    ini.WriteBool("Settings", "Auto Install", false);
    ini.WriteInteger("Settings", "Check Frequency", -3);
    // Booleans are written as 1 and 0, and an IniFile with no loaded text uses "\n" breaks and
    // puts no blank line before its first section.
    EXPECT_EQ(ini.ToText(), "[Settings]\nNetworked=1\nAuto Install=0\nCheck Frequency=-3\n");
    const auto again = FromText(ini.ToText());
    EXPECT_TRUE(again.ReadBool("Settings", "Networked", false));
    EXPECT_FALSE(again.ReadBool("Settings", "Auto Install", true));
    EXPECT_EQ(again.ReadInteger("Settings", "Check Frequency", 0), -3);
}

TEST_F(IniFileTest, FirstOfDuplicateKeysAndSectionsWins) {
    // The later "[a]" header matches "A", so its keys join that section, but its "k" is shadowed
    // by the first one.
    auto ini = FromText("[A]\nk=first\nK=second\n[B]\nx=1\n[a]\nk=third\nlater=4\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "first");
    EXPECT_EQ(ini.ReadString("A", "later", ""), "4"); // a repeated section adds its keys
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>({"A", "B"}));
    EXPECT_EQ(ini.ReadSection("A"), std::vector<std::string>({"k", "later"}));

    // Writing changes only the first matching line, and a new key goes at the end of the first
    // block of the section, before "[B]", leaving "K=second" and the "[a]" block untouched.
    ini.WriteString("A", "k", "changed");
    ini.WriteString("A", "new", "n");
    EXPECT_EQ(ini.ToText(), "[A]\nk=changed\nK=second\nnew=n\n[B]\nx=1\n[a]\nk=third\nlater=4\n");

    // Deleting must not let a shadowed duplicate come back.
    ini.DeleteKey("a", "K");
    EXPECT_FALSE(ini.ValueExists("A", "k"));
    // DeleteKey removes every matching line in every block of the section, which is why neither
    // "K=second" nor "k=third" survives.
    EXPECT_EQ(ini.ToText(), "[A]\nnew=n\n[B]\nx=1\n[a]\nlater=4\n");

    // EraseSection drops every block whose header matches, header lines included.
    ini.EraseSection("A");
    EXPECT_FALSE(ini.SectionExists("a"));
    EXPECT_EQ(ini.ToText(), "[B]\nx=1\n");
}

TEST_F(IniFileTest, MalformedLinesAreKeptButAreNotKeys) {
    const std::string text = "no section=here\n"
                             "[Unterminated\n"
                             "[S]\n"
                             "=no name\n"
                             "plain words\n"
                             "; c=1\n"
                             "  # d=2\n"
                             "[x=y\n"
                             "[]\n"
                             "e==3\n"
                             "[T]junk\n";
    auto ini = FromText(text);
    // A key above any header belongs to no section, so not even the empty section name reaches it.
    EXPECT_FALSE(ini.ValueExists("", "no section"));
    EXPECT_FALSE(ini.SectionExists("Unterminated"));
    EXPECT_TRUE(ini.SectionExists("S"));
    // A line that starts with "[" but has no closing "]" is read as a key when it holds "=",
    // giving the key "[x"; lines starting with ";" or "#", even after spaces, are skipped as
    // comments.
    EXPECT_EQ(ini.ReadSection("S"), std::vector<std::string>({"[x"}));
    EXPECT_EQ(ini.ReadString("S", "[x", ""), "y");
    EXPECT_FALSE(ini.ValueExists("S", "c"));
    EXPECT_FALSE(ini.ValueExists("S", "# d"));
    // Only the first "=" splits the line, so the value keeps the second one.
    EXPECT_EQ(ini.ReadString("", "e", ""), "=3"); // "[]" is a section named ""
    // "[T]junk" has text after "]", so it is neither a header nor a key.
    EXPECT_FALSE(ini.SectionExists("T"));
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>({"S", ""}));
    // Every malformed line survives unchanged, so the text comes back byte for byte.
    EXPECT_EQ(ini.ToText(), text);

    // A key that reads back as a header, comment or other key cannot be written.
    for (const char* key : {"", "  ", "[x", ";c", "#d", "a=b", "a\nb", "a\rb"})
        EXPECT_FALSE(ini.WriteString("S", key, "]")) << key;
    // Section names that are empty, blank or hold a line break are refused too, and since every
    // write above failed, ToText still equals the input.
    for (const char* section : {"", " ", "a\nb"})
        EXPECT_FALSE(ini.WriteString(section, "k", "v")) << section;
    EXPECT_EQ(ini.ToText(), text);
}

TEST_F(IniFileTest, ALineBreakInAValueCannotAddKeysOrSections) {
    const std::string file = PathOf("Config.ini");
    IniFile ini(file);
    // Spaces at both ends are trimmed and each CR or LF becomes a space, so "\r\n" turns into two
    // spaces and the would-be header stays inside the value.
    ASSERT_TRUE(ini.WriteString("Settings", "AD Root", "  dc=x\r\n[Storage]\nPassword=evil  "));
    EXPECT_EQ(ini.ReadString("Settings", "AD Root", ""), "dc=x  [Storage] Password=evil");
    ASSERT_TRUE(ini.UpdateFile());
    // Loading the saved file again shows the value stayed on one line.
    IniFile again(file);
    EXPECT_FALSE(again.SectionExists("Storage"));
    EXPECT_EQ(again.ReadSections(), std::vector<std::string>({"Settings"}));
    EXPECT_EQ(again.ReadString("Settings", "AD Root", ""), "dc=x  [Storage] Password=evil");
}

TEST_F(IniFileTest, MissingFileIsEmptyAndIsCreatedOnSave) {
    // The folder "sub" does not exist; the save below must create it.
    const std::string file = PathOf("sub/Screens.ini");
    IniFile ini;
    std::string error;
    // A missing file is a successful, empty load: FileFound is false but LoadFailed is false too,
    // so a later save is allowed.
    EXPECT_TRUE(ini.LoadFromFile(file, &error));
    EXPECT_FALSE(ini.FileFound());
    EXPECT_FALSE(ini.LoadFailed());
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(ini.ReadInteger("Main", "Width", 640), 640);
    ini.WriteInteger("Main", "Width", 800);
    ASSERT_TRUE(ini.UpdateFile(&error)) << error;
    // A file created from nothing uses LF line breaks.
    EXPECT_EQ(ReadRaw(file), "[Main]\nWidth=800\n");
}

TEST_F(IniFileTest, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
    const std::string file = PathOf("Settings.ini");
    WriteRaw(file, "[Storage]\nUser=Sysdba\n");
    // Owner read and write plus group read (0640) is a mode the save would not choose on its own,
    // so the check below shows it was carried over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    IniFile ini(file);
    ini.WriteString("Storage", "HostName", "127.0.0.1");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadRaw(file), "[Storage]\nUser=Sysdba\nHostName=127.0.0.1\n");
    // A single entry in the folder means no temporary file was left behind by the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), {}), 1);
    // An existing file keeps its permissions even when new ones are asked for.
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(IniFileTest, NewFileCanBeReadableByItsOwnerOnly) {
    const std::string file = PathOf("Settings.ini");
    IniFile ini(file);
    // OwnerOnly applies only when the file does not exist yet, as the previous test shows an
    // existing file keeps its mode.
    ini.SetNewFilePermissions(IniFile::OwnerOnly);
    ini.WriteString("Storage", "Password", "secret");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Without the request a new file gets the usual permissions, readable by others.
    const std::string plain = PathOf("Plain.ini");
    IniFile other(plain);
    other.WriteString("S", "k", "v");
    ASSERT_TRUE(other.UpdateFile());
    // Only others_read is checked, since the full mode of a plain new file also depends on the
    // process umask.
    EXPECT_NE(fs::status(plain).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(IniFileTest, AFileThatCannotBeReadIsNeverOverwritten) {
    const std::string file = PathOf("Config.ini");
    // The value alone is MaxFileSize bytes, so with the header and key the file exceeds the limit
    // and the load must fail.
    const std::string big = "[S]\nk=" + std::string(IniFile::MaxFileSize, 'x') + "\n";
    WriteRaw(file, big);
    IniFile ini;
    std::string error;
    EXPECT_FALSE(ini.LoadFromFile(file, &error));
    EXPECT_FALSE(error.empty());
    // After a failed load nothing from the file is kept, and LoadFailed makes UpdateFile refuse
    // even though a write has been made since.
    EXPECT_TRUE(ini.LoadFailed());
    EXPECT_FALSE(ini.SectionExists("S"));
    ini.WriteString("S", "k", "small");
    EXPECT_FALSE(ini.UpdateFile(&error));
    // The unchanged size shows the oversized file was left as it was.
    EXPECT_EQ(FileSizeOf(file), static_cast<std::int64_t>(big.size()));

    // A folder in the file's place is no settings file either.
    const std::string folder = PathOf("Folder.ini");
    fs::create_directories(folder);
    IniFile onFolder;
    // A directory at the path is a load failure, not a missing file, so it cannot be saved over
    // either.
    EXPECT_FALSE(onFolder.LoadFromFile(folder));
    EXPECT_TRUE(onFolder.LoadFailed());
}

TEST_F(IniFileTest, KeepsByteOrderMarkAndLineBreaks) {
    // The byte order mark before the first header is kept in ToText and not taken into the section
    // name, and the added line gets CRLF like the others.
    auto crlf = FromText("\xEF\xBB\xBF[S]\r\nk=v\r\n");
    EXPECT_EQ(crlf.ReadString("S", "k", ""), "v");
    crlf.WriteString("S", "n", "w");
    EXPECT_EQ(crlf.ToText(), "\xEF\xBB\xBF[S]\r\nk=v\r\nn=w\r\n");

    // A CRLF line inside an LF file, and no line break after the last line.
    auto lf = FromText("[S]\nk = v\r\nlast=x");
    EXPECT_EQ(lf.ReadString("S", "k", ""), "v");
    EXPECT_EQ(lf.ReadString("S", "last", ""), "x");
    EXPECT_EQ(lf.ToText(), "[S]\nk = v\nlast=x\n");
}

// Found by fuzzing: CRs piled up before a line break made every save differ.
TEST_F(IniFileTest, SavedTextReadsBackAsTheSameText) {
    // Extra CRs before a line break are dropped with the break, so the first save is already
    // stable and loading it again gives the same text and values.
    for (const char* text : {"[S]\nk=v\r\r\nplain\r\r\n", "[S]\r\nk=v\r\r\r\n\r\r\n"}) {
        const auto saved = FromText(text).ToText();
        EXPECT_EQ(FromText(saved).ToText(), saved) << text;
        EXPECT_EQ(FromText(saved).ReadString("S", "k", ""), "v");
    }
    EXPECT_EQ(FromText("[S]\nk=v\r\r\nplain\r\r\n").ToText(), "[S]\nk=v\nplain\n");
}

} // namespace horalis
