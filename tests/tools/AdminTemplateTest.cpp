// Runs the real horalis-admin for the template file commands.
#include "core/TimeTemplate.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// Each test gets its own TempFolder, and Run starts the built horalis-admin from HORALIS_BIN_DIR
// with that folder's path handed to RunProgram, so files from different tests never meet.
class AdminTemplateTest : public ::testing::Test {
protected:
    test::RunResult Run(const std::vector<std::string>& args) {
        return test::RunProgram(std::string(HORALIS_BIN_DIR) + "/horalis-admin", args,
                                m_temp.Path().string());
    }

    std::string File(const std::string& name) const { return m_temp.File(name); }

    // Monday to Friday 16:00-20:00, weekend 09:00-21:00, two sites.
    std::string MakeSchoolTemplate(const std::string& type = "liberal") {
        // The file name is fixed, so every call overwrites the same school.hrl.
        // CheckFollowsTheAgentsRule relies on this: each case rewrites the file with that case's
        // type.
        const std::string file = File("school.hrl");
        // "video\\.example" passes a regular expression with an escaped dot. With 30-minute
        // segments, 16:00-20:00 covers segments 32 to 39, and 09:00-21:00 covers segments 18 to
        // 41.
        const auto result =
            Run({"template", "new", file, "--name", "School", "--desc", "Week days", "--type", type,
                 "--site", "game", "--site", "video\\.example", "--allow", "Mon-Fri", "16:00-20:00",
                 "--allow", "Sat,Sun", "09:00-21:00"});
        // These are EXPECT and not ASSERT because gtest's ASSERT macros only work in functions
        // returning void. A failure is still reported, and the caller goes on with the path.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return file;
    }

    test::TempFolder m_temp{"horalis-admin-template"};
    // This is declared after m_temp, so it is initialised from an already built folder; swapping
    // the two members would read an unconstructed TempFolder.
    const fs::path m_dir = m_temp.Path();
};

// Counts '\n' characters. A one-line message that ends in a newline counts 1, and a message
// without a trailing newline counts 0.
std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST_F(AdminTemplateTest, VersionAndHelp) {
    const auto version = Run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("horalis-admin ") + HORALIS_VERSION + "\n");

    const auto help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    // The general help must list all three template commands.
    for (const char* command : {"template new", "template show", "template check"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;

    const auto commandHelp = Run({"template", "new", "--help"});
    EXPECT_EQ(commandHelp.status, 0);
    // The help for "template new" mentions 24:00, the end of day that --allow accepts as an upper
    // bound.
    EXPECT_NE(commandHelp.out.find("24:00"), std::string::npos);
}

TEST_F(AdminTemplateTest, NewWritesTheTemplateThatWasAskedFor) {
    const std::string file = MakeSchoolTemplate();
    TTimeTemplate t;
    ASSERT_TRUE(t.LoadFromFile(file)) << t.LastError();
    // The version field of a freshly written file; UnreadableFilesExitOneWithTheReason patches it
    // to 3 to get a file the reader refuses.
    EXPECT_EQ(t.StreamVersion(), 2);
    EXPECT_EQ(t.TemplateName(), "School");
    EXPECT_EQ(t.TemplateDesc(), "Week days");
    // The default "liberal" argument of MakeSchoolTemplate is stored as type 0.
    EXPECT_EQ(t.TemplateType(), 0);
    EXPECT_EQ(t.URLs(), (std::vector<std::string>{"game", "video\\.example"}));
    EXPECT_EQ(t.SegmentMinutes(), 30);
    for (int d = 0; d < 7; ++d) {
        // Day 0 is Sunday and day 6 is Saturday, the same numbering as tm_wday.
        const bool weekend = d == 0 || d == 6;
        for (int i = 0; i < 48; ++i) {
            // Segment i starts at i*30 minutes. For example, 09:00 is 540/30 = 18 and 21:00 is 42,
            // so the weekend allows [18, 42) and weekdays allow [32, 40).
            const bool expected = weekend ? (i >= 18 && i < 42) : (i >= 32 && i < 40);
            EXPECT_EQ(t.Days(d)->IsAllowed(i), expected) << d << "/" << i;
        }
    }
}

TEST_F(AdminTemplateTest, DayNamesRangesAndEndOfDay) {
    struct Case {
        std::string days;
        std::string range;
        std::vector<int> allowedDays;
        int first, last; // allowed segments [first, last)
    };
    // "Fri-Mon" wraps past Saturday into Sunday, giving 5, 6, 0, 1. 24:00 as an end maps to
    // segment 48, the end of the day. "Tuesday" shows full names are accepted, and "Thu-Thu" is a
    // one-day range. 13:30 ends at segment 27.
    const std::vector<Case> cases = {
        {"all", "00:00-24:00", {0, 1, 2, 3, 4, 5, 6}, 0, 48},
        {"Fri-Mon", "23:30-24:00", {5, 6, 0, 1}, 47, 48},
        {"wed", "00:00-00:30", {3}, 0, 1},
        {"Tuesday,Thu-Thu", "12:00-13:30", {2, 4}, 24, 27},
    };
    for (const auto& c : cases) {
        // All cases write the same file, so each "template new" must replace the previous content,
        // not add to it.
        const std::string file = File("days.hrl");
        const auto result =
            Run({"template", "new", file, "--name", "D", "--allow", c.days, c.range});
        ASSERT_EQ(result.status, 0) << c.days << ": " << result.err;
        TTimeTemplate t;
        ASSERT_TRUE(t.LoadFromFile(file));
        for (int d = 0; d < 7; ++d) {
            const bool dayAllowed =
                std::find(c.allowedDays.begin(), c.allowedDays.end(), d) != c.allowedDays.end();
            for (int i = 0; i < 48; ++i)
                EXPECT_EQ(t.Days(d)->IsAllowed(i), dayAllowed && i >= c.first && i < c.last)
                    << c.days << " " << c.range << " " << d << "/" << i;
        }
    }
}

TEST_F(AdminTemplateTest, ShowPrintsIdentitySitesAndOneRowPerDay) {
    const auto result = Run({"template", "show", MakeSchoolTemplate("restrictive")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& out = result.out;
    EXPECT_NE(out.find("Name:        School\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Description: Week days\n"), std::string::npos);
    // A newly written template starts at revision 0.
    EXPECT_NE(out.find("Revision:    0\n"), std::string::npos);
    EXPECT_NE(out.find("Type:        restrictive\n"), std::string::npos);
    EXPECT_NE(out.find("  game\n  video\\.example\n"), std::string::npos);
    EXPECT_NE(out.find("Segments:    30 minutes"), std::string::npos);
    // Each day row has 48 characters, one per segment, where '#' is allowed and '.' is not. Here
    // 32 + 8 + 8 = 48.
    const std::string weekday = std::string(32, '.') + std::string(8, '#') + std::string(8, '.');
    const std::string weekend = std::string(18, '.') + std::string(24, '#') + std::string(6, '.');
    // The leading "\n" makes the day name match only at a line start. The row is followed by two
    // spaces and the allowed ranges.
    EXPECT_NE(out.find("\nSun  " + weekend + "  09:00-21:00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nWed  " + weekday + "  16:00-20:00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nSat  " + weekend + "  09:00-21:00\n"), std::string::npos) << out;
}

TEST_F(AdminTemplateTest, ShowJsonIsValidAndEscapesEveryText) {
    // The name holds a quote, a backslash, a newline, a tab, control byte 0x01, a two-byte UTF-8
    // letter and a lone 0xFF byte, which is not valid UTF-8.
    const std::string name = "a\"b\\c\nd\te\x01 caf\xc3\xa9 \xff";
    const std::string file = File("odd.hrl");
    // "</script>" and DEL (0x7f) must come back unchanged. DEL is not a JSON control character, so
    // it may stay raw.
    auto result = Run({"template", "new", file, "--name", name, "--desc", "</script>", "--site",
                       "x\x7f", "--allow", "Mon", "09:00-09:30"});
    ASSERT_EQ(result.status, 0) << result.err;

    result = Run({"template", "show", file, "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The parser is strict: raw control characters, bad escapes, trailing
    // commas and bytes that are not UTF-8 all fail it.
    nlohmann::json json;
    ASSERT_NO_THROW(json = nlohmann::json::parse(result.out)) << result.out;
    const auto text = [](const nlohmann::json& value) { return value.get<std::string>(); };
    // The byte 0xFF, not UTF-8, comes back as U+00FF.
    EXPECT_EQ(text(json.at("name")), "a\"b\\c\nd\te\x01 caf\xc3\xa9 \xc3\xbf");
    EXPECT_EQ(text(json.at("description")), "</script>");
    EXPECT_EQ(text(json.at("type")), "liberal");
    EXPECT_EQ(json.at("revision").get<int>(), 0);
    EXPECT_EQ(json.at("segmentMinutes").get<int>(), 30);
    ASSERT_EQ(json.at("sites").size(), 1u);
    EXPECT_EQ(text(json.at("sites").at(0)), "x\x7f");
    const auto& days = json.at("days");
    ASSERT_EQ(days.size(), 7u);
    // The days array starts at Sunday, so index 1 is Monday.
    EXPECT_EQ(text(days.at(1).at("day")), "Mon");
    // 09:00-09:30 is segment 18 alone: 18 dots, one '#', then 29 dots, 48 characters in all.
    EXPECT_EQ(text(days.at(1).at("segments")), std::string(18, '.') + "#" + std::string(29, '.'));
    EXPECT_EQ(text(days.at(1).at("allowed").at(0)), "09:00-09:30");
    EXPECT_EQ(text(days.at(2).at("segments")), std::string(48, '.'));
}

TEST_F(AdminTemplateTest, CheckFollowsTheAgentsRule) {
    struct Case {
        std::string type;
        std::string at;
        std::string url;
        std::string expected;
    };
    // Time checks: 19:59:59 is still in segment 39, 20:00 is the exclusive end, and "mon" shows
    // day names ignore case. URL checks under liberal: "game" matches "GAMES.example" regardless
    // of case, and is blocked only while the time is blocked. "videoXexample" fails the escaped
    // dot. Under restrictive the verdicts turn around: an unlisted site is blocked at an allowed
    // time, a listed one is allowed at a blocked time, and a blank address counts as allowed.
    const std::vector<Case> cases = {
        {"liberal", "Mon 16:15", "", "allowed\n"},
        {"liberal", "Mon 15:59", "", "blocked\n"},
        {"liberal", "Mon 19:59:59", "", "allowed\n"},
        {"liberal", "mon 20:00", "", "blocked\n"},
        {"liberal", "Sun 09:00", "", "allowed\n"},
        {"liberal", "Tue 09:15", "http://GAMES.example/", "blocked\nurl blocked\n"},
        {"liberal", "Tue 09:15", "http://news.example/", "blocked\nurl allowed\n"},
        {"liberal", "Tue 16:15", "http://games.example/", "allowed\nurl allowed\n"},
        {"liberal", "Tue 09:15", "http://videoXexample", "blocked\nurl allowed\n"},
        {"liberal", "Tue 09:15", "http://video.example", "blocked\nurl blocked\n"},
        {"restrictive", "Tue 16:15", "http://news.example/", "allowed\nurl blocked\n"},
        {"restrictive", "Tue 09:15", "http://game.example/", "blocked\nurl allowed\n"},
        {"restrictive", "Tue 09:15", "   ", "blocked\nurl allowed\n"},
    };
    for (const auto& c : cases) {
        const std::string file = MakeSchoolTemplate(c.type);
        std::vector<std::string> args = {"template", "check", file, "--at", c.at};
        // Without --url the output holds only the time verdict line.
        if (!c.url.empty())
            args.insert(args.end(), {"--url", c.url});
        const auto result = Run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected) << c.type << " " << c.at << " " << c.url;
    }
}

TEST_F(AdminTemplateTest, BadArgumentsExitTwoWithOneLine) {
    const std::string school = MakeSchoolTemplate();
    const std::string out = File("never.hrl");
    // Cases include: no output path, an extra positional argument, an unknown type, a repeated
    // --name, an unknown option, --allow without a range, a start off the 30-minute grid, a
    // reversed range, an end past 24:00, times without minutes, a bad day name, a trailing comma,
    // an unknown show format, check without --at or with a malformed moment (24:00, minute 60, a
    // trailing word, an unknown day).
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"template"},
        {"template", "bogus"},
        {"template", "new", out},
        {"template", "new", "--name", "A"},
        {"template", "new", out, "extra", "--name", "A"},
        {"template", "new", out, "--name", "A", "--type", "strict"},
        {"template", "new", out, "--name", "A", "--name", "B"},
        {"template", "new", out, "--name", "A", "--unknown"},
        {"template", "new", out, "--name", "A", "--allow", "Mon"},
        {"template", "new", out, "--name", "A", "--allow", "Mon", "09:15-10:00"},
        {"template", "new", out, "--name", "A", "--allow", "Mon", "10:00-09:00"},
        {"template", "new", out, "--name", "A", "--allow", "Mon", "09:00-24:30"},
        {"template", "new", out, "--name", "A", "--allow", "Mon", "9-10"},
        {"template", "new", out, "--name", "A", "--allow", "Mox", "09:00-10:00"},
        {"template", "new", out, "--name", "A", "--allow", "Mon,", "09:00-10:00"},
        {"template", "show"},
        {"template", "show", school, "--xml"},
        {"template", "check", school},
        {"template", "check", school, "--at", "Mon"},
        {"template", "check", school, "--at", "Mon 24:00"},
        {"template", "check", school, "--at", "Mon 09:60"},
        {"template", "check", school, "--at", "Mon 09:15 x"},
        {"template", "check", school, "--at", "Funday 09:15"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& arg : args)
            joined += arg + " ";
        const auto result = Run(args);
        EXPECT_EQ(result.status, 2) << joined;
        EXPECT_EQ(result.out, "") << joined;
        EXPECT_EQ(LineCount(result.err), 1u) << joined << ": " << result.err;
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with the program name.
        EXPECT_EQ(result.err.rfind("horalis-admin", 0), 0u) << result.err;
    }
    // No rejected "template new" may leave a file behind.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(AdminTemplateTest, UnreadableFilesExitOneWithTheReason) {
    const std::string school = MakeSchoolTemplate();
    const std::string bytes = test::ReadTextFile(school);
    // Dropping the last 10 bytes leaves a valid header but too little data, which makes a read
    // error rather than a bad signature.
    std::ofstream(File("truncated.hrl"), std::ios::binary) << bytes.substr(0, bytes.size() - 10);
    std::ofstream(File("text.hrl"), std::ios::binary) << "this is not a template at all";
    std::string future = bytes;
    // Only this byte differs from a good file, so the version is the only reason to refuse it.
    future[8] = 3; // version 3
    std::ofstream(File("future.hrl"), std::ios::binary) << future;

    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {File("missing.hrl"), "does not exist"},
        {File("truncated.hrl"), "read error"},
        {File("text.hrl"), "bad signature"},
        {File("future.hrl"), "version 3"},
        {m_dir.string(), "folder"},
    };
    // Exit 1 marks a file that cannot be read, apart from exit 2 for bad arguments. The one stderr
    // line must give both the reason and the path.
    for (const auto& c : cases) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"template", "show", c.file},
                 {"template", "show", c.file, "--json"},
                 {"template", "check", c.file, "--at", "Mon 09:00"}}) {
            const auto result = Run(args);
            EXPECT_EQ(result.status, 1) << c.file;
            EXPECT_EQ(result.out, "") << c.file;
            EXPECT_EQ(LineCount(result.err), 1u) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.file), std::string::npos) << result.err;
        }
    }

    // A file where the output folder should be.
    std::ofstream(File("plain")) << "x";
    // The path leads through the regular file "plain", so the sub folder cannot be made and the
    // write fails with exit 1.
    const auto result = Run({"template", "new", File("plain") + "/sub/t.hrl", "--name", "A"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
}

// A file written elsewhere may hold patterns "template new" refuses: check
// answers what the agent does with them and names each one on stderr.
TEST_F(AdminTemplateTest, CheckWarnsOfSitePatternsNoEditorKeeps) {
    struct Case {
        std::vector<std::string> sites;
        std::string out;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {{"(", "ok"},
         "blocked\nurl allowed\n",
         {"warning: site pattern '(' is not a valid regular expression: it would never match"}},
        {{"", "ok", "games["},
         "blocked\nurl blocked\n",
         {"warning: site pattern '' is empty: it would match every address",
          "warning: site pattern 'games[' is not a valid regular expression"}},
        {{"ok"}, "blocked\nurl allowed\n", {}},
    };
    for (const Case& c : cases) {
        const std::string file = File("written-elsewhere.hrl");
        // The template is written through the library, not through "template new", so patterns
        // that command would refuse still reach the file.
        TTimeTemplate t;
        t.SetTemplateName("W");
        // URLs() returns a reference that can be assigned, replacing the whole site list.
        t.URLs() = c.sites;
        ASSERT_TRUE(t.SaveToFile(file)) << t.LastError();
        const auto check =
            Run({"template", "check", file, "--at", "Mon 09:00", "--url", "http://x/(/"});
        EXPECT_EQ(check.status, 0) << check.err;
        // Only the first site labels a failure.
        EXPECT_EQ(check.out, c.out) << c.sites[0];
        // There must be exactly one stderr line per warning, and none for a list of valid
        // patterns.
        EXPECT_EQ(LineCount(check.err), c.warnings.size()) << check.err;
        for (const std::string& warning : c.warnings)
            EXPECT_NE(check.err.find("horalis-admin template check: " + warning), std::string::npos)
                << check.err;
    }
}

} // namespace horalis
