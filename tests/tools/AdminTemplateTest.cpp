// Runs the real horalis-admin for the template file commands.
#include "core/TimeTemplate.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// A small JSON reader, strict enough to reject what a careless writer gets
// wrong (raw control characters, bad escapes, trailing commas).
struct Json {
    using Object = std::map<std::string, Json>;
    using Array = std::vector<Json>;
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        value;

    const Json& operator[](const std::string& key) const { return std::get<5>(value)->at(key); }
    const Json& operator[](std::size_t i) const { return std::get<4>(value)->at(i); }
    std::size_t Size() const { return std::get<4>(value)->size(); }
    const std::string& Text() const { return std::get<3>(value); }
    double Number() const { return std::get<2>(value); }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : m_text(text) {}

    Json ParseDocument() {
        Json json = ParseValue();
        SkipSpace();
        if (m_pos != m_text.size())
            Fail("trailing text");
        return json;
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error("invalid JSON at " + std::to_string(m_pos) + ": " + what);
    }
    void SkipSpace() {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) != nullptr)
            ++m_pos;
    }
    char Peek() {
        SkipSpace();
        if (m_pos >= m_text.size())
            Fail("unexpected end");
        return m_text[m_pos];
    }
    void Expect(char c) {
        if (Peek() != c)
            Fail(std::string("expected ") + c);
        ++m_pos;
    }
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    std::string ParseString() {
        Expect('"');
        std::string out;
        while (true) {
            if (m_pos >= m_text.size())
                Fail("unterminated string");
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                Fail("raw control character in string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_pos >= m_text.size())
                Fail("unterminated escape");
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                if (m_pos + 4 > m_text.size())
                    Fail("short \\u escape");
                const std::string hex = m_text.substr(m_pos, 4);
                for (const char h : hex)
                    if (!std::isxdigit(static_cast<unsigned char>(h)))
                        Fail("bad \\u escape");
                m_pos += 4;
                AppendUtf8(out, static_cast<unsigned>(std::stoul(hex, nullptr, 16)));
                break;
            }
            default:
                Fail("bad escape");
            }
        }
    }
    Json ParseValue() {
        const char c = Peek();
        Json json;
        if (c == '{') {
            ++m_pos;
            auto object = std::make_shared<Json::Object>();
            if (Peek() == '}') {
                ++m_pos;
            } else {
                while (true) {
                    std::string key = ParseString();
                    Expect(':');
                    (*object)[key] = ParseValue();
                    if (Peek() == ',') {
                        ++m_pos;
                        continue;
                    }
                    Expect('}');
                    break;
                }
            }
            json.value = object;
        } else if (c == '[') {
            ++m_pos;
            auto array = std::make_shared<Json::Array>();
            if (Peek() == ']') {
                ++m_pos;
            } else {
                while (true) {
                    array->push_back(ParseValue());
                    if (Peek() == ',') {
                        ++m_pos;
                        continue;
                    }
                    Expect(']');
                    break;
                }
            }
            json.value = array;
        } else if (c == '"') {
            json.value = ParseString();
        } else if (m_text.compare(m_pos, 4, "true") == 0) {
            m_pos += 4;
            json.value = true;
        } else if (m_text.compare(m_pos, 5, "false") == 0) {
            m_pos += 5;
            json.value = false;
        } else if (m_text.compare(m_pos, 4, "null") == 0) {
            m_pos += 4;
            json.value = nullptr;
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t used = 0;
            json.value = std::stod(m_text.substr(m_pos), &used);
            m_pos += used;
        } else {
            Fail("unexpected character");
        }
        return json;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

class AdminTemplateTest : public ::testing::Test {
protected:
    test::RunResult Run(const std::vector<std::string>& args) {
        return test::RunProgram(std::string(HORALIS_BIN_DIR) + "/horalis-admin", args,
                                m_temp.Path().string());
    }

    std::string File(const std::string& name) const { return m_temp.File(name); }

    // Monday to Friday 16:00-20:00, weekend 09:00-21:00, two sites.
    std::string MakeSchoolTemplate(const std::string& type = "liberal") {
        const std::string file = File("school.hrl");
        const auto result =
            Run({"template", "new", file, "--name", "School", "--desc", "Week days", "--type", type,
                 "--site", "game", "--site", "video\\.example", "--allow", "Mon-Fri", "16:00-20:00",
                 "--allow", "Sat,Sun", "09:00-21:00"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return file;
    }

    test::TempFolder m_temp{"horalis-admin-template"};
    const fs::path m_dir = m_temp.Path();
};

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
    for (const char* command : {"template new", "template show", "template check"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;

    const auto commandHelp = Run({"template", "new", "--help"});
    EXPECT_EQ(commandHelp.status, 0);
    EXPECT_NE(commandHelp.out.find("24:00"), std::string::npos);
}

TEST_F(AdminTemplateTest, NewWritesTheTemplateThatWasAskedFor) {
    const std::string file = MakeSchoolTemplate();
    TTimeTemplate t;
    ASSERT_TRUE(t.LoadFromFile(file)) << t.LastError();
    EXPECT_EQ(t.StreamVersion(), 2);
    EXPECT_EQ(t.TemplateName(), "School");
    EXPECT_EQ(t.TemplateDesc(), "Week days");
    EXPECT_EQ(t.TemplateType(), 0);
    EXPECT_EQ(t.URLs(), (std::vector<std::string>{"game", "video\\.example"}));
    EXPECT_EQ(t.SegmentMinutes(), 30);
    for (int d = 0; d < 7; ++d) {
        const bool weekend = d == 0 || d == 6;
        for (int i = 0; i < 48; ++i) {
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
    const std::vector<Case> cases = {
        {"all", "00:00-24:00", {0, 1, 2, 3, 4, 5, 6}, 0, 48},
        {"Fri-Mon", "23:30-24:00", {5, 6, 0, 1}, 47, 48},
        {"wed", "00:00-00:30", {3}, 0, 1},
        {"Tuesday,Thu-Thu", "12:00-13:30", {2, 4}, 24, 27},
    };
    for (const auto& c : cases) {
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
    EXPECT_NE(out.find("Revision:    0\n"), std::string::npos);
    EXPECT_NE(out.find("Type:        restrictive\n"), std::string::npos);
    EXPECT_NE(out.find("  game\n  video\\.example\n"), std::string::npos);
    EXPECT_NE(out.find("Segments:    30 minutes"), std::string::npos);
    const std::string weekday = std::string(32, '.') + std::string(8, '#') + std::string(8, '.');
    const std::string weekend = std::string(18, '.') + std::string(24, '#') + std::string(6, '.');
    EXPECT_NE(out.find("\nSun  " + weekend + "  09:00-21:00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nWed  " + weekday + "  16:00-20:00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nSat  " + weekend + "  09:00-21:00\n"), std::string::npos) << out;
}

TEST_F(AdminTemplateTest, ShowJsonIsValidAndEscapesEveryText) {
    const std::string name = "a\"b\\c\nd\te\x01 caf\xc3\xa9 \xff";
    const std::string file = File("odd.hrl");
    auto result = Run({"template", "new", file, "--name", name, "--desc", "</script>", "--site",
                       "x\x7f", "--allow", "Mon", "09:00-09:30"});
    ASSERT_EQ(result.status, 0) << result.err;

    result = Run({"template", "show", file, "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    Json json;
    ASSERT_NO_THROW(json = JsonParser(result.out).ParseDocument()) << result.out;
    // The byte 0xFF, not UTF-8, comes back as U+00FF.
    EXPECT_EQ(json["name"].Text(), "a\"b\\c\nd\te\x01 caf\xc3\xa9 \xc3\xbf");
    EXPECT_EQ(json["description"].Text(), "</script>");
    EXPECT_EQ(json["type"].Text(), "liberal");
    EXPECT_EQ(json["revision"].Number(), 0);
    EXPECT_EQ(json["segmentMinutes"].Number(), 30);
    ASSERT_EQ(json["sites"].Size(), 1u);
    EXPECT_EQ(json["sites"][0].Text(), "x\x7f");
    ASSERT_EQ(json["days"].Size(), 7u);
    EXPECT_EQ(json["days"][1]["day"].Text(), "Mon");
    EXPECT_EQ(json["days"][1]["segments"].Text(),
              std::string(18, '.') + "#" + std::string(29, '.'));
    EXPECT_EQ(json["days"][1]["allowed"][0].Text(), "09:00-09:30");
    EXPECT_EQ(json["days"][2]["segments"].Text(), std::string(48, '.'));
}

TEST_F(AdminTemplateTest, CheckFollowsTheAgentsRule) {
    struct Case {
        std::string type;
        std::string at;
        std::string url;
        std::string expected;
    };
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
        EXPECT_EQ(result.err.rfind("horalis-admin", 0), 0u) << result.err;
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(AdminTemplateTest, UnreadableFilesExitOneWithTheReason) {
    const std::string school = MakeSchoolTemplate();
    const std::string bytes = test::ReadTextFile(school);
    std::ofstream(File("truncated.hrl"), std::ios::binary) << bytes.substr(0, bytes.size() - 10);
    std::ofstream(File("text.hrl"), std::ios::binary) << "this is not a template at all";
    std::string future = bytes;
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
    const auto result = Run({"template", "new", File("plain") + "/sub/t.hrl", "--name", "A"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
}

TEST_F(AdminTemplateTest, InvalidSitePatternIsWrittenWithAWarning) {
    const std::string file = File("warn.hrl");
    const auto result =
        Run({"template", "new", file, "--name", "W", "--site", "(", "--site", "ok"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("warning"), std::string::npos) << result.err;
    TTimeTemplate t;
    ASSERT_TRUE(t.LoadFromFile(file));
    EXPECT_EQ(t.URLs(), (std::vector<std::string>{"(", "ok"}));

    const auto check =
        Run({"template", "check", file, "--at", "Mon 09:00", "--url", "http://x/(/"});
    EXPECT_EQ(check.out, "blocked\nurl allowed\n");
}

} // namespace horalis
