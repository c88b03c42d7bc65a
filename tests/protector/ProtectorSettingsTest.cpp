/*
 * Checks that ReadProtectorSettings fills a ProtectorOptions from an INI file: the warning lead
 * time, the pass interval and what to do with browser windows whose address cannot be read. A key
 * that is missing, out of range or not understood keeps its default or is clamped. Each test runs
 * a table of cases. For each case it writes the given text to its own file in a temporary folder,
 * reads it into a freshly constructed ProtectorOptions, and compares the fields.
 */
#include "protector/Protector.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace horalis {
namespace {

using namespace std::chrono;

// The expected values show the rules: with no file or no keys, 5 minutes and 5000 ms. A warning of
// zero or less turns it off, and a warning is capped at 1440 minutes. A pass interval has a floor
// of 10 ms.
TEST(ProtectorSettingsTest, WarningAndPassIntervalFromTheSettingsFile) {
    struct Case {
        const char* what;
        const char* text; // nullptr: no file at all
        minutes warnAhead;
        milliseconds passInterval;
    };
    const Case cases[] = {
        {"no file", nullptr, minutes(5), milliseconds(5000)},
        {"no keys", "[Settings]\nDebug=2\n", minutes(5), milliseconds(5000)},
        {"both set", "[Settings]\nWarnMinutes=10\n[Intervals]\nPass=50\n", minutes(10),
         milliseconds(50)},
        {"warning off", "[Settings]\nWarnMinutes=0\n", minutes(0), milliseconds(5000)},
        {"negative warning is off", "[Settings]\nWarnMinutes=-3\n", minutes(0), milliseconds(5000)},
        {"at most a day ahead", "[Settings]\nWarnMinutes=5000\n", minutes(1440),
         milliseconds(5000)},
        {"passes at least 10 ms apart", "[Intervals]\nPass=1\n", minutes(5), milliseconds(10)},
        {"not a number keeps the default", "[Settings]\nWarnMinutes=soon\n[Intervals]\nPass=x\n",
         minutes(5), milliseconds(5000)},
    };
    test::TempFolder folder("horalis-protector-settings");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is named after the case so that no case reads another's text. In the "no file"
        // case nothing is written, so the path does not exist.
        const auto file = folder.File(std::string(c.what) + ".INI");
        if (c.text != nullptr)
            std::ofstream(file) << c.text;
        // A fresh options object per case means every expected value is measured against the
        // defaults, not against the previous case's result.
        ProtectorOptions options;
        ReadProtectorSettings(file, options);
        EXPECT_EQ(options.warnAhead, c.warnAhead);
        EXPECT_EQ(options.passInterval, c.passInterval);
    }
}

TEST(ProtectorSettingsTest, WhatHappensToWindowsWhoseAddressCannotBeRead) {
    struct Case {
        const char* what;
        const char* text;
        UnknownBrowserPolicy policy;
    };
    // The expected policies show that the value is matched case-insensitively ("Allow") and that
    // an unrecognised word leaves Check in place.
    const Case cases[] = {
        {"not set", "[Settings]\nWarnMinutes=3\n", UnknownBrowserPolicy::Check},
        {"close", "[Settings]\nUnknownBrowsers=close\n", UnknownBrowserPolicy::Close},
        {"check", "[Settings]\nUnknownBrowsers=check\n", UnknownBrowserPolicy::Check},
        {"allow, any case", "[Settings]\nUnknownBrowsers=Allow\n", UnknownBrowserPolicy::Allow},
        {"unknown value keeps the default", "[Settings]\nUnknownBrowsers=sometimes\n",
         UnknownBrowserPolicy::Check},
    };
    test::TempFolder folder("horalis-protector-unknown");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = folder.File(std::string(c.what) + ".INI");
        std::ofstream(file) << c.text;
        ProtectorOptions options;
        ReadProtectorSettings(file, options);
        EXPECT_EQ(options.unknownBrowsers, c.policy);
    }
}

} // namespace
} // namespace horalis
