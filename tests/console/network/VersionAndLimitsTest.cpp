// Version order, the tuning file's limits and the version class of a PC
// from its server information: small pure rules with many cases.
#include "console/network/JobLimits.h"
#include "console/network/RemoteHost.h"
#include "console/network/UDPComms.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

TEST(CompareVersions, PartsCompareAsNumbersAndMissingOrNonNumericPartsCountAsZero) {
    struct Case {
        const char* reference;
        const char* other;
        int expected;
    };
    const Case cases[] = {
        {"1.9.0.0", "1.10.0.0", -1}, // the other is newer: numbers, not texts
        {"1.10.0.0", "1.9.0.0", 1},    {"2.0", "2.0.0.0", 0},
        {"2.0.0.0", "2", 0},           {"1.2.3.4", "1.2.3.4", 0},
        {"1.2.3.4", "1.2.3.5", -1},    {"1.2.3.5", "1.2.3.4", 1},
        {"1.2.3.4", "1.2.3", 1},    // a missing fourth part is 0
        {"1.x.3.4", "1.0.3.4", 0},  // non-numeric counts as 0
        {"1.2b.0.0", "1.0.0.0", 0}, // so does a part with trailing letters
        {"1.2.0.0", "1.2b.0.0", 1},    {"", "0.0.0.0", 0},
        {"", "0.0.0.1", -1},           {"1.0.0.0", "", 1}, // an empty version is the oldest
        {"1.2.3.4.9", "1.2.3.4.1", 0},                     // only four parts count
        {"0.1.0.1", "0.1.0.2", -1},    {"99999999999.0", "1.0", 1},
    };
    // The message names both texts so that a failing case can be picked out of the many.
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersions(c.reference, c.other), c.expected)
            << '"' << c.reference << "\" vs \"" << c.other << '"';
}

// The expected maxRunning is in the order Communicate, Install, Uninstall, Refresh, as the "every
// key" case shows with 4, 3, 2, 1. The defaults are 30 threads and 30, 20, 30, 20 running. A zero
// is kept as read, not replaced by the default.
TEST(JobLimits, TuningFileSetsEachLimitAndZeroMeansNone) {
    struct Case {
        const char* what;
        const char* content; // nullptr: no file
        int maxThreads;
        std::array<int, JobTypeCount> maxRunning;
    };
    // In the "negative or not a number" case the expected Refresh limit is 16, not the default 20:
    // "$10" is read as a hexadecimal number, so only "-3" and "many" fall back to their defaults.
    const Case cases[] = {
        {"no file", nullptr, 30, {30, 20, 30, 20}},
        {"empty file", "", 30, {30, 20, 30, 20}},
        {"every key",
         "[General]\nMax Threads=5\n[Specific]\nMax Communicate=4\nMax Install=3\n"
         "Max Uninstall=2\nMax Refresh=1\n",
         5,
         {4, 3, 2, 1}},
        {"zero", "[General]\nMax Threads=0\n[Specific]\nMax Install=0\n", 0, {30, 0, 30, 20}},
        {"keys in any case",
         "[general]\nmax threads=7\n[SPECIFIC]\nmax refresh=9\n",
         7,
         {30, 20, 30, 9}},
        {"negative or not a number keeps the default",
         "[General]\nMax Threads=-3\n[Specific]\nMax Install=many\nMax Refresh=$10\n",
         30,
         {30, 20, 30, 16}},
        {"keys in the wrong section",
         "[General]\nMax Install=1\n[Specific]\nMax Threads=1\n",
         30,
         {30, 20, 30, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so a file written for one case is never read by the next.
        test::TempFolder folder;
        if (c.content != nullptr)
            test::WriteTextFile(folder.Path() / "TuneApp.ini", c.content);
        // ReadTuningFile is given the folder and looks for TuneApp.ini inside it.
        const TJobLimits limits = TJobLimits::ReadTuningFile(folder.Path().string());
        EXPECT_EQ(limits.maxThreads, c.maxThreads);
        EXPECT_EQ(limits.maxRunning, c.maxRunning);
    }
}

TEST(WindowsVersionClassOf, ServerInformationGivesTheVersionClass) {
    // The type flags are bit masks, combined with | in the server case below.
    constexpr std::uint32_t NT = 0x1000, ServerNT = 0x8000, Win9x = 0x00400000;
    struct Case {
        std::uint32_t major, minor, flags;
        int expected;
    };
    // Version 6.0 gives 10 with the NT flag alone and 11 with the server flag added. NT 3.51 and
    // 4.0 share class 5, and 10.0 gets the same 12 as 6.1.
    const Case cases[] = {
        {0, 0, 0, 0},
        {4, 0, Win9x, 2},
        {4, 10, Win9x, 3},
        {4, 90, Win9x, 4},
        {4, 0, NT, 5},
        {3, 51, NT, 5},
        {5, 0, NT, 6},
        {5, 1, NT, 7},
        {5, 2, NT, 9},
        {6, 0, NT, 10},
        {6, 0, NT | ServerNT, 11},
        {6, 1, NT, 12},
        {10, 0, NT, 12},
    };
    for (const auto& c : cases) {
        TServerInfo info;
        info.majorVersion = c.major;
        info.minorVersion = c.minor;
        info.typeFlags = c.flags;
        EXPECT_EQ(WindowsVersionClassOf(info), c.expected)
            << c.major << "." << c.minor << " flags " << std::hex << c.flags;
    }
}

} // namespace
} // namespace horalis
