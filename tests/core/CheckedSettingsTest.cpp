/*
 * Tests how IniFile flags lines that are neither a setting nor a section, and how CheckedSettings
 * turns those lines and out-of-range or unreadable values into warnings and errors, each carrying
 * the line number, while the caller gets the default value.
 */
#include "core/CheckedSettings.h"
#include "core/IniFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalis {
namespace {

// Builds an IniFile from text in memory, with no file behind it.
IniFile Loaded(const std::string& text) {
    IniFile file;
    file.LoadFromText(text);
    return file;
}

TEST(CheckedSettingsTest, LinesThatMeanNothingAreWarnedAboutWithTheirNumber) {
    // Comment lines starting with ';' or '#' and blank lines are not flagged. An unclosed section,
    // a line with no '=', and a line with an empty name are flagged.
    const IniFile file = Loaded("; comment\n"
                                "[Storage\n"
                                "Path /x\n"
                                "\n"
                                "# another\n"
                                "[Settings]\n"
                                "=lonely value\n"
                                "Port=5970\n");
    const auto broken = file.BrokenLines();
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[0].number, 2);
    EXPECT_EQ(broken[0].text, "[Storage");
    EXPECT_EQ(broken[1].number, 3);
    EXPECT_EQ(broken[1].text, "Path /x");
    EXPECT_EQ(broken[2].number, 7);
    EXPECT_EQ(file.LineOf("settings", "PORT"), 8);
    EXPECT_EQ(file.LineOf("Settings", "Missing"), 0);

    const CheckedSettings checked(file);
    ASSERT_EQ(checked.Warnings().size(), 3u);
    // Each message starts with ", line N:".
    EXPECT_EQ(checked.Warnings()[0],
              ", line 2: not a setting (name=value) nor a section ([name]): [Storage");
    // The rest of a line that may hold a secret is not repeated.
    EXPECT_EQ(checked.Warnings()[1],
              ", line 3: not a setting (name=value) nor a section ([name]): Path ...");
    EXPECT_TRUE(checked.Errors().empty());
}

TEST(CheckedSettingsTest, ValuesOutsideTheirRangeAreErrorsAndGiveTheDefault) {
    struct Case {
        std::string value;
        int expected;
        bool error;
    };
    // "$10" is read as hex, giving 16. An empty value silently gives the default 7. Values beyond
    // the range, negative values, values too big for an int, and text or trailing letters give the
    // default along with one error.
    const std::vector<Case> cases = {
        {"5970", 5970, false}, {"0", 0, false},       {"65535", 65535, false},
        {"$10", 16, false},    {"", 7, false},        {"65536", 7, true},
        {"99999", 7, true},    {"-1", 7, true},       {"abc", 7, true},
        {"12abc", 7, true},    {"99999999999", 7, true},
    };
    for (const auto& c : cases) {
        const IniFile file = Loaded("[Settings]\nPort=" + c.value + "\n");
        CheckedSettings checked(file);
        EXPECT_EQ(checked.Integer("Settings", "Port", 7, 0, 65535), c.expected) << c.value;
        ASSERT_EQ(checked.Errors().size(), c.error ? 1u : 0u) << c.value;
        if (c.error) {
            EXPECT_EQ(checked.Errors()[0],
                      ", line 2: [Settings] Port=" + c.value + ": not a number from 0 to 65535");
        }
    }
}

TEST(CheckedSettingsTest, SwitchesAcceptNumbersAndWords) {
    // "maybe" is an error that still returns the default (true). An empty value and a missing key
    // give the default with no error.
    const IniFile file = Loaded("[S]\nA=1\nB=false\nC=maybe\nD=\n");
    CheckedSettings checked(file);
    EXPECT_TRUE(checked.Bool("S", "A", false));
    EXPECT_FALSE(checked.Bool("S", "B", true));
    EXPECT_TRUE(checked.Bool("S", "C", true));
    EXPECT_FALSE(checked.Bool("S", "D", false));
    EXPECT_TRUE(checked.Bool("S", "Missing", true));
    ASSERT_EQ(checked.Errors().size(), 1u);
    EXPECT_EQ(checked.Errors()[0], ", line 4: [S] C=maybe: not 0 or 1");
}

} // namespace
} // namespace horalis
