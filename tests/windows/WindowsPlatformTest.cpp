/*
 * Checks the Windows platform layer against the live system: reading the version resource back
 * from built programs, where the data root and settings folders come from, host name resolution,
 * system error texts, and converting the clock to local time compared with the C library's
 * localtime_s. Each test calls the platform functions directly and needs the built HoraCli.exe and
 * its dist copy beside the test program.
 */
#include "platform/FileSystem.h"
#include "platform/NetworkIdentity.h"
#include "platform/SystemClock.h"
#include "platform/SystemInfo.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace horalis {
namespace {

namespace fs = std::filesystem;

// Returns the path of a program in this build's bin folder.
std::string ProgramFile(const char* name) {
    return (fs::path(HORALIS_BIN_DIR) / name).string();
}

TEST(WindowsPlatformTest, TheVersionResourceIsReadBackFromTheProgramFile) {
    // FileVersionText gives "" for any file without the version resource, whether it is a program,
    // a text file or a missing path.
    EXPECT_EQ(FileVersionText(ProgramFile("HoraCli.exe")), HORALIS_VERSION);
    // The copy to ship lost its debug information, not its version.
    EXPECT_EQ(FileVersionText((fs::path(HORALIS_BIN_DIR) / ".." / "dist" / "HoraCli.exe").string()),
              HORALIS_VERSION);
    // A program without our resource, a text file, a missing file.
    test::TempFolder temp;
    const std::string text = temp.File("notes.txt");
    test::WriteTextFile(text, "no resources here");
    EXPECT_EQ(FileVersionText(ProgramFile("horalis_platform_windows_tests.exe")), "");
    EXPECT_EQ(FileVersionText(text), "");
    EXPECT_EQ(FileVersionText(temp.File("missing.exe")), "");
}

TEST(WindowsPlatformTest, FoldersFollowTheDataRootAndTheProgram) {
    test::TempFolder temp;
    const std::string root = temp.Path().string();
    // The trailing backslash is added on purpose: CommonAppDataFolder must give the root without
    // it.
    _putenv_s("HORALIS_DATA_ROOT", (root + "\\").c_str());
    EXPECT_EQ(CommonAppDataFolder(), root);
    // An empty value removes the variable for _putenv_s, so the folder falls back to the system
    // one.
    _putenv_s("HORALIS_DATA_ROOT", "");
    EXPECT_FALSE(CommonAppDataFolder().empty());
    EXPECT_NE(CommonAppDataFolder(), root);

    const std::string settings = platform::FileSystem().SystemSettingsFolder();
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings.back(), '\\');
    const std::string program = platform::FileSystem().ExecutablePath();
    // The settings folder is the executable's own folder, ending in a backslash.
    EXPECT_EQ(program, settings + "horalis_platform_windows_tests.exe");
    EXPECT_TRUE(fs::equivalent(program, ProgramFile("horalis_platform_windows_tests.exe")));
}

TEST(WindowsPlatformTest, NamesAndAddressesOfThisPC) {
    EXPECT_FALSE(GetComputerFQDN().empty());
    // Host names ignore case, and a dotted address resolves to itself. The reserved ".invalid"
    // domain never resolves, which gives "".
    EXPECT_EQ(ResolveHostToIP("LOCALHOST"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToIP("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToIP("no-such-host.invalid"), "");
    EXPECT_EQ(ResolveHostToIP(""), "");
}

TEST(WindowsPlatformTest, ErrorTextsCarryTheSystemsMessageAndTheCode) {
    // ERROR_FILE_NOT_FOUND
    const std::string text = LastErrorText(2);
    // The code is printed in hex after "$" in parentheses. For example, 2 gives "($2)" and
    // 0x7fffffff gives "($7fffffff)".
    EXPECT_NE(text.find("($2)"), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string(" ($2)").size()) << text;
    EXPECT_NE(LastErrorText(0x7fffffff).find("($7fffffff)"), std::string::npos);
}

TEST(WindowsPlatformTest, LocalMomentsAgreeWithTheCLibrary) {
    auto& clock = platform::SystemClock();
    const auto now = clock.Now();
    const platform::LocalMoment moment = clock.ToLocal(now);
    const std::time_t value = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_s(&local, &value);
    EXPECT_EQ(moment.weekday, local.tm_wday);
    // Both sides convert the same time_t, so this compares seconds since local midnight without a
    // race against a ticking clock.
    EXPECT_EQ(moment.timeOfDay.count(), local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    EXPECT_EQ(moment.text.size(), std::string("YYYY-MM-DD hh:mm:ss").size());
}

} // namespace
} // namespace horalis
