/*
 * Checks the platform layer on a POSIX system. It covers data folders under an overridable root,
 * the version note read from executables, host name resolution, the local IPv4 address and
 * computer name, and errno text. It also covers local calendar time under several time zones, the
 * process's own environment variables and the OS name. ScopedEnv sets or clears one environment
 * variable for a test and restores it afterwards, and TempFile writes scratch files.
 */
#include "platform/FileSystem.h"
#include "platform/NetworkIdentity.h"
#include "platform/Processes.h"
#include "platform/SystemClock.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace horalis {
namespace {

// Keeps only the name pointer, so the name must outlive the object, as a string literal does.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the earlier value, or unsets the variable if it was not set at construction.
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

std::string TempFile(const std::string& name, const std::string& content) {
    auto path = std::filesystem::temp_directory_path() /
                ("horalis-platform-" + std::to_string(getpid()) + "-" + name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

} // namespace

TEST(Platform, CommonAppDataFolderDefaultsToVarLib) {
    ScopedEnv env("HORALIS_DATA_ROOT", nullptr);
    EXPECT_EQ(CommonAppDataFolder(), "/var/lib");
    EXPECT_EQ(ProductDataFolder(), "/var/lib/Tellwright/Horalis/");
}

TEST(Platform, DataRootOverridesCommonAppDataFolder) {
    // Trailing slashes are dropped from the root, and the product folder adds two subfolders and
    // ends with a single slash.
    ScopedEnv env("HORALIS_DATA_ROOT", "/tmp/horalis-root//");
    EXPECT_EQ(CommonAppDataFolder(), "/tmp/horalis-root");
    EXPECT_EQ(ProductDataFolder(), "/tmp/horalis-root/Tellwright/Horalis/");
}

TEST(Platform, FileVersionTextReadsOurNote) {
    EXPECT_EQ(FileVersionText(std::string(HORALIS_BIN_DIR) + "/horalis-admin"), HORALIS_VERSION);
}

TEST(Platform, FileVersionTextWithoutNoteIsEmpty) {
    // A test executable is built without the note; so is any foreign program.
    EXPECT_EQ(FileVersionText(platform::FileSystem().ExecutablePath()), "");
    EXPECT_EQ(FileVersionText("/no/such/file"), "");
    // The file starts like an ELF header but holds only 0xff bytes after it, so there is no note
    // to read.
    const auto garbage = TempFile("garbage", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\xff'));
    EXPECT_EQ(FileVersionText(garbage), "");
    std::filesystem::remove(garbage);
}

TEST(Platform, ResolveHostToIPLowerCasesAndGivesIPv4) {
    EXPECT_EQ(ResolveHostToIP("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToIP("LOCALHOST"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToIP("127.0.0.9"), "127.0.0.9");
    // Unresolvable and empty names give an empty string, while a dotted IPv4 literal passes
    // through unchanged.
    EXPECT_EQ(ResolveHostToIP("no-such-host.invalid"), "");
    EXPECT_EQ(ResolveHostToIP(""), "");
}

TEST(Platform, LocalIPv4AddressIsOneOfOursAndNotLoopback) {
    const std::string address = platform::NetworkIdentity().LocalIPv4Address();
    if (address.empty())
        GTEST_SKIP() << "no interface other than loopback is up";
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    // rfind from position 0 matches only at the start, so this checks that the address does not
    // begin with "127.".
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
    // Only an address of this PC can be bound to.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = parsed;
    // bind succeeds only for an address assigned to this machine.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << address;
    close(fd);
}

TEST(Platform, ComputerNameIsNeverEmpty) { EXPECT_FALSE(GetComputerFQDN().empty()); }

TEST(Platform, LastErrorTextHasMessageAndHexCode) {
    // The code after '$' is hexadecimal, so EACCES 13 shows as "d" and EEXIST 17 as "11"; without
    // an argument, errno is used.
    EXPECT_EQ(LastErrorText(ENOENT), "No such file or directory ($2)");
    EXPECT_EQ(LastErrorText(EACCES), "Permission denied ($d)");
    errno = EEXIST;
    EXPECT_EQ(LastErrorText(), "File exists ($11)");
}

TEST(Platform, ToLocalGivesTheCalendarTimeInTheSystemsTimeZone) {
    // 2026-03-04 05:06:07 UTC, a Wednesday.
    const auto moment = std::chrono::system_clock::from_time_t(1772600767) +
                        std::chrono::milliseconds(900);
    struct Case {
        const char* zone;
        int day;
        int hour;
        int weekday;
        const char* text;
    };
    // TZ strings give hours west of UTC: 05:06 UTC less 5 hours stays on the same day, while less
    // 8 hours falls on the previous day and weekday 2.
    const Case cases[] = {
        {"UTC0", 4, 5, 3, "2026-03-04 05:06:07"},
        {"EST5", 4, 0, 3, "2026-03-04 00:06:07"},
        {"XST8", 3, 21, 2, "2026-03-03 21:06:07"},
    };
    for (const auto& c : cases) {
        // tzset makes the C library reread TZ. The ScopedEnv restores the old TZ at the end of
        // each pass, and the final tzset applies it again.
        ScopedEnv zone("TZ", c.zone);
        ::tzset();
        const auto local = platform::SystemClock().ToLocal(moment);
        // tm_year counts from 1900 and tm_mon from 0.
        EXPECT_EQ(local.calendar.tm_year, 2026 - 1900) << c.zone;
        EXPECT_EQ(local.calendar.tm_mon, 2) << c.zone;
        EXPECT_EQ(local.calendar.tm_mday, c.day) << c.zone;
        EXPECT_EQ(local.calendar.tm_hour, c.hour) << c.zone;
        EXPECT_EQ(local.calendar.tm_min, 6) << c.zone;
        EXPECT_EQ(local.calendar.tm_sec, 7) << c.zone;
        EXPECT_EQ(local.calendar.tm_wday, c.weekday) << c.zone;
        EXPECT_EQ(local.weekday, c.weekday) << c.zone;
        EXPECT_EQ(local.timeOfDay, std::chrono::seconds(c.hour * 3600 + 6 * 60 + 7)) << c.zone;
        // The 900 ms are dropped rather than rounded, so the text shows :07.
        EXPECT_EQ(local.text, c.text) << c.zone;
    }
    ::tzset();
}

TEST(Platform, OwnVariablesAreSetAndReplaced) {
    // Clears the variable first and restores it when the test ends, so the first OwnEnvironment
    // call finds nothing under the prefix.
    ScopedEnv clean("HORALIS_PLATFORM_TEST_VARIABLE", nullptr);
    const auto& processes = platform::Processes();
    EXPECT_TRUE(processes.OwnEnvironment("HORALIS_PLATFORM_TEST_").empty());
    processes.SetOwnVariable("HORALIS_PLATFORM_TEST_VARIABLE", "first value");
    EXPECT_EQ(processes.OwnEnvironment("HORALIS_PLATFORM_TEST_"),
              std::vector<std::string>{"HORALIS_PLATFORM_TEST_VARIABLE=first value"});
    // Setting the same name again replaces its entry rather than adding a second one.
    processes.SetOwnVariable("HORALIS_PLATFORM_TEST_VARIABLE", "second");
    EXPECT_EQ(processes.OwnEnvironment("HORALIS_PLATFORM_TEST_"),
              std::vector<std::string>{"HORALIS_PLATFORM_TEST_VARIABLE=second"});
}

TEST(Platform, OSDisplayNameIsKnown) {
    EXPECT_FALSE(platform::SystemInfo().OSDisplayName().empty());
    EXPECT_EQ(GetWindowsVersionClass(), 0);
}

} // namespace horalis
