// Runs the real horalis-admin for the agent commands against a real HoraCli
// process: the database names the PCs, the console's Config.ini says how
// their agents are asked.
#include "AgentProcess.h"
#include "ConnectionCounter.h"
#include "DbTestSupport.h"

#include "db/FirebirdDataModule.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace horalis {
namespace {

// Path of the built horalis-admin. Each test runs it as a separate process and checks only its
// exit status, stdout and stderr.
const std::string Admin = std::string(HORALIS_BIN_DIR) + "/horalis-admin";
// The same text goes to the agent at start and into Config.ini's SessionText. The "another site's
// text" case shows that a mismatch makes a reachable agent read as "Agent not installed".
constexpr const char* SiteText = "A site text of the admin agent test";

// A PC name that no resolver knows: its agent is never reached.
std::string Silent(int n) {
    // The number keeps each name distinct. For example, Silent(10) gives "silent10.invalid".
    return "silent" + std::to_string(n) + ".invalid";
}

// Splits on '\n' with getline, so a final newline adds no empty element: "a\nb\n" gives {"a","b"}.
// Empty text gives an empty vector, which is what the warning count comparison relies on when
// stderr is silent.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class AdminAgentTest : public ::testing::Test {
protected:
    // The order matters. The database and settings file must exist before any "pc add". The agent
    // folder must exist before the agent starts. Config.ini can only be written after Start,
    // because GoodConfig reads the agent's UDP port. A failed ASSERT here stops the test before
    // its body runs.
    void SetUp() override {
        test::CreateDatabase(m_settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_settingsFile, m_settings));
        std::filesystem::create_directories(m_folder.File("agent"));
        std::filesystem::create_directories(m_folder.File("data"));
        std::string error;
        ASSERT_TRUE(m_agent.Start(m_server.Port(), SiteText, &error)) << error;
        WriteConfig(GoodConfig());
    }

    // The site's settings: its agents' port and session text; names by DNS
    // only, so that no NetBIOS broadcast leaves the test machine.
    std::string GoodConfig() const {
        // Only valid after m_agent has started, since it embeds m_agent.UdpPort().
        return "[Settings]\nUDP Port=" + std::to_string(m_agent.UdpPort()) +
               "\nNetworked=1\n[Security]\nSessionText=" + SiteText +
               "\n[Remote Access]\nNetBIOS=0\n";
    }
    std::string ConfigFile() const { return m_folder.File("data/Config.ini"); }
    void WriteConfig(const std::string& text) const { test::WriteTextFile(ConfigFile(), text); }

    // The agent commands are told the console's data folder.
    test::RunResult Run(std::vector<std::string> args) {
        // Every command gets the fixture's settings file. Only commands whose first word is
        // "agent" get the data folder, so args must not be empty. The programs run with m_scratch
        // as their working folder.
        args.insert(args.end(), {"--settings", m_settingsFile});
        if (args[0] == "agent")
            args.insert(args.end(), {"--data", m_folder.File("data")});
        return test::RunProgram(Admin, args, m_scratch.Path().string());
    }

    // Adds each name through the real "pc add" command, stopping at the first one that does not
    // exit with 0.
    void AddPcs(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            const auto result = Run({"pc", "add", name});
            ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        }
    }

    // On text that is not JSON, this records a non-fatal failure showing the text and returns a
    // JSON null. The caller's size or content checks then fail instead of an exception ending the
    // test.
    static nlohmann::json Parse(const std::string& text) {
        try {
            return nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& error) {
            ADD_FAILURE() << error.what() << "\n" << text;
            return nullptr;
        }
    }

    // Members are initialised in declaration order. m_folder must come before m_settings,
    // m_settingsFile and m_agent, whose initialisers call m_folder.File.
    test::TempFolder m_folder;
    test::TempFolder m_scratch;
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
    std::string m_settingsFile = m_folder.File("Settings.ini");
    // The agent is started with this counter's port as its server. A rise in Connections() shows
    // the agent has contacted it.
    test::ConnectionCounter m_server;
    test::AgentProcess m_agent{m_folder.File("agent")};
};

// One status line is tab-separated: PC name, address, state, agent version. This is the line for a
// loopback PC whose agent runs and matches.
const std::string Ready = std::string("127.0.0.1\t127.0.0.1\tReady\t") + HORALIS_VERSION;

TEST_F(AdminAgentTest, StatusShowsEachNamedPcOnceInTheOrderNamed) {
    // The double quote, single quote and spaces check that a name reaches the database and the
    // output unchanged.
    const std::string quoted = "lab \"7\" o'neil.invalid";
    AddPcs({"127.0.0.1", "localhost", Silent(1), quoted});
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"127.0.0.1"}, {Ready}},
        // A name that resolves is asked at its address.
        {{"LOCALHOST", Silent(1)},
         {std::string("localhost\t127.0.0.1\tReady\t") + HORALIS_VERSION,
          Silent(1) + "\t-\tAgent not installed\t-"}},
        {{quoted, "127.0.0.1", "127.0.0.1", Silent(1)},
         {quoted + "\t-\tAgent not installed\t-", Ready,
          Silent(1) + "\t-\tAgent not installed\t-"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"agent", "status"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const test::RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // With only a few PCs the command writes nothing to stderr. The 26-PC test below shows
        // progress lines appearing.
        EXPECT_EQ(result.err, "") << "no progress for a few PCs";
        EXPECT_EQ(Lines(result.out), c.lines) << m_agent.LogText();
    }

    // The JSON form is an array with one object per PC, in the order named. Address and
    // agentVersion are null where the agent was not reached.
    const test::RunResult json = Run({"agent", "status", "127.0.0.1", quoted, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json rows = Parse(json.out);
    ASSERT_EQ(rows.size(), 2u) << json.out;
    EXPECT_EQ(rows[0], (nlohmann::json{{"pc", "127.0.0.1"},
                                       {"address", "127.0.0.1"},
                                       {"state", "Ready"},
                                       {"agentVersion", HORALIS_VERSION},
                                       {"older", false}}));
    EXPECT_EQ(rows[1], (nlohmann::json{{"pc", quoted},
                                       {"address", nullptr},
                                       {"state", "Agent not installed"},
                                       {"agentVersion", nullptr},
                                       {"older", false}}));
    // Asking for status must not record any PC as installed in the database.
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT COUNT(*) FROM Computers WHERE Installed = 1"), 0)
        << "a status check writes nothing";
    // Shows that the Ready answer came from an actual UDP request to the agent process.
    EXPECT_TRUE(m_agent.WaitForLog("UDP Request Received")) << "the agent itself was asked";
}

TEST_F(AdminAgentTest, AnAgentOlderThanExpectedIsMarked) {
    AddPcs({"127.0.0.1"});
    struct Case {
        std::string expect; // "" : the agent program beside horalis-admin
        std::string line;
        bool older;
    };
    const std::string v = HORALIS_VERSION;
    const std::vector<Case> cases = {
        {"", Ready, false},
        {v, Ready, false},
        {"0.1", Ready, false},
        {"999.0.0.0",
         "127.0.0.1\t127.0.0.1\tAn older Agent version is running (" + v + ")\t" + v + "\tolder",
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"agent", "status", "127.0.0.1"};
        if (!c.expect.empty())
            args.insert(args.end(), {"--expect", c.expect});
        const test::RunResult result = Run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // The whole stdout is compared, so the single line and its newline are checked exactly.
        EXPECT_EQ(result.out, c.line + "\n") << c.expect;
        // Same arguments again with --json, to check that the older flag agrees with the text
        // form.
        args.push_back("--json");
        const nlohmann::json rows = Parse(Run(args).out);
        EXPECT_EQ(rows.at(0).at("older").get<bool>(), c.older) << c.expect;
    }
}

TEST_F(AdminAgentTest, ManyPcsAreCheckedAtOnceWithProgressAndUnknownNamesAreTold) {
    // One reachable PC plus Silent(10) through Silent(34), so 26 PCs in all, which matches the
    // final "checked 26 of 26".
    std::vector<std::string> names = {"127.0.0.1"};
    for (int i = 10; i < 35; ++i)
        names.push_back(Silent(i));
    AddPcs(names);

    // --all takes every PC in the database instead of named ones.
    const test::RunResult result = Run({"agent", "status", "--all"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), names.size()) << result.out;
    EXPECT_EQ(lines[0], Ready) << "by name";
    for (int i = 10; i < 35; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i - 9)],
                  Silent(i) + "\t-\tAgent not installed\t-");

    // Progress lines only, counting up to the whole.
    const auto progress = Lines(result.err);
    ASSERT_FALSE(progress.empty());
    std::size_t last = 0;
    for (const std::string& line : progress) {
        const std::string start = "horalis-admin agent status: checked ";
        // rfind with position 0 only matches at the start, so this is a prefix test.
        ASSERT_EQ(line.rfind(start, 0), 0u) << line;
        std::size_t count = 0, total = 0;
        // sscanf must fill both numbers, e.g. "3 of 26" gives count 3 and total 26.
        ASSERT_EQ(std::sscanf(line.c_str() + start.size(), "%zu of %zu", &count, &total), 2)
            << line;
        EXPECT_EQ(total, names.size());
        // Counts must rise strictly from line to line. Starting last at 0 also rules out a first
        // line of "checked 0".
        EXPECT_GT(count, last) << result.err;
        last = count;
    }
    EXPECT_EQ(progress.back(), "horalis-admin agent status: checked 26 of 26");

    // Unknown names are told after the others were checked.
    const test::RunResult unknown = Run({"agent", "status", "ghost\"1", "127.0.0.1", "--json"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "horalis-admin agent status: no computer named 'ghost\"1' in the database\n");
    const nlohmann::json rows = Parse(unknown.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("state"), "Ready");
}

TEST_F(AdminAgentTest, ConfigDecidesHowAgentsAreAskedAndBrokenLinesAreOnlyWarnings) {
    AddPcs({"127.0.0.1"});
    const std::string notInstalled = "127.0.0.1\t127.0.0.1\tAgent not installed\t-";
    struct Case {
        std::string name;
        std::string config; // "-": no Config.ini at all
        std::string line;
        std::vector<std::string> warnings; // one line of stderr each
    };
    const std::string port = "UDP Port=" + std::to_string(m_agent.UdpPort()) + "\n";
    const std::vector<Case> cases = {
        {"good", GoodConfig(), Ready, {}},
        {"broken lines",
         "[Settings]\nthis line means nothing\n" + port + "Networked=perhaps\nCheck Frequency=x\n" +
             "[Security]\nSessionText=" + SiteText + "\n",
         Ready,
         {ConfigFile() + ", line 2", ConfigFile() + ", line 4", ConfigFile() + ", line 5"}},
        {"another site's text",
         "[Settings]\n" + port + "[Security]\nSessionText=Other site\n",
         notInstalled,
         {}},
        {"port unusable",
         "[Settings]\nUDP Port=70000\n[Security]\nSessionText=" + std::string(SiteText) + "\n",
         notInstalled,
         {ConfigFile() + ", line 2"}},
        {"no file", "-", notInstalled, {"there is no " + ConfigFile()}},
        {"no settings section",
         "[Security]\nSessionText=" + std::string(SiteText) + "\n",
         notInstalled,
         {"has no [Settings] section"}},
    };
    for (const Case& c : cases) {
        // Each case starts with no Config.ini, so the "-" case really has none. Without a file,
        // remove simply returns false.
        std::filesystem::remove(ConfigFile());
        if (c.config != "-")
            WriteConfig(c.config);
        const test::RunResult result = Run({"agent", "status", "127.0.0.1"});
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.line + "\n") << c.name;
        const auto lines = Lines(result.err);
        EXPECT_EQ(lines.size(), c.warnings.size()) << c.name << ": " << result.err;
        // Every stderr line must carry the warning prefix. The loop after it checks that each
        // expected fragment appears somewhere.
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind("horalis-admin agent status: warning: ", 0), 0u) << line;
        for (const std::string& warning : c.warnings)
            EXPECT_NE(result.err.find(warning), std::string::npos) << c.name << ": " << result.err;
    }
}

TEST_F(AdminAgentTest, RefreshIsSentOnlyToARunningAgent) {
    AddPcs({"127.0.0.1", Silent(1)});
    // Taken before the refresh, so only connections made after it are counted.
    const int before = m_server.Connections();
    // An unknown name makes the exit status 1, but the two known PCs are still handled. Only the
    // running agent is sent the refresh, and the silent one gets the reason.
    const test::RunResult result = Run({"agent", "refresh", "127.0.0.1", Silent(1), "ghost"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "127.0.0.1\trefresh sent\n" + Silent(1) + "\tnot sent: Agent not installed\n");
    EXPECT_EQ(result.err,
              "horalis-admin agent refresh: no computer named 'ghost' in the database\n");
    // The agent fetches again: it reaches its template server.
    EXPECT_TRUE(test::WaitUntil([&] { return m_server.Connections() > before; }))
        << m_agent.LogText();

    const test::RunResult one = Run({"agent", "refresh", "127.0.0.1", "--json"});
    EXPECT_EQ(one.status, 0) << one.err;
    // The reason is null when the refresh was sent.
    EXPECT_EQ(Parse(one.out), (nlohmann::json::array({nlohmann::json{
                                  {"pc", "127.0.0.1"}, {"sent", true}, {"reason", nullptr}}})));
    const test::RunResult silent = Run({"agent", "refresh", Silent(1), "--json"});
    // A refresh that could not be sent is enough for exit status 1, even with no unknown name.
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(Parse(silent.out),
              (nlohmann::json::array({nlohmann::json{
                  {"pc", Silent(1)}, {"sent", false}, {"reason", "Agent not installed"}}})));
}

TEST_F(AdminAgentTest, NamesAndAllAreExclusive) {
    AddPcs({"127.0.0.1"});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"agent", "status"}, "agent status: missing the PC names (or --all)"},
        {{"agent", "status", "127.0.0.1", "--all"},
         "agent status: name PCs or give --all, not both"},
        {{"agent", "refresh"}, "agent refresh: missing the PC names (or --all)"},
        {{"agent", "status", "127.0.0.1", "--expect", "1.x"},
         "agent status: --expect needs a version such as 1.2.3.4"},
    };
    for (const Case& c : cases) {
        const test::RunResult result = Run(c.args);
        EXPECT_EQ(result.status, 2) << c.message;
        // The hint names the first two words, e.g. "agent status".
        const std::string words = c.args[0] + " " + c.args[1];
        EXPECT_EQ(result.err,
                  "horalis-admin " + c.message + " (see 'horalis-admin " + words + " --help')\n");
    }
    // Each test gets a fresh fixture and agent, so any request in this log would have come from
    // these refused runs.
    EXPECT_EQ(m_agent.LogText().find("UDP Request Received"), std::string::npos)
        << "nothing was asked of the agent";
}

} // namespace
} // namespace horalis
