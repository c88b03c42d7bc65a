/*
 * Runs the Protector host as a child process on a virtual display, gives it a template and a
 * settings file in a temporary folder, and judges it only by what it appends to its log and to the
 * controls file. Each test writes its inputs first, then calls StartProtector, then polls the
 * re-read files with WaitUntil instead of sleeping. TearDown kills whatever is still running. An
 * unusable time server entry turns the "Checking server" lines into a pass counter. The warning
 * tests start a private session bus and hand its address to the child.
 */
#include "core/TimeTemplate.h"
#include "protector/PrivateSessionBus.h"
#include "protector/ProtectorTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace horalis {
namespace {

using namespace std::chrono;

// The Protector as a process (the library behind "HoraCli /P") on its own
// virtual display, with a log and a record of the control codes it sends.
class ProtectorIntegrationTest : public ::testing::Test {
protected:
    // The display must be up before any test starts the Protector or test windows, since both are
    // given its name.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_display.Start(m_folder.File("xvfb"), &error)) << error;
    }

    void TearDown() override { StopProtector(); }

    void StopProtector() {
        // It refuses to close while the session goes on: end it as the agent would.
        m_protector.Signal(SIGKILL);
        // Waiting here keeps one run of a looping test from overlapping the next. Its result is
        // ignored, so a process that has already exited is fine.
        m_protector.WaitForExit(seconds(20));
    }

    // Sets every segment of every day to allowedAlways. The tests call type 0 liberal and type 1
    // restrictive.
    static TTimeTemplate Template(std::uint8_t type, bool allowedAlways,
                                  std::vector<std::string> sites) {
        TTimeTemplate result;
        result.SetTemplateType(type);
        result.URLs() = std::move(sites);
        for (int day = 0; day < TTimeTemplate::DayCount; ++day)
            for (int segment = 0; segment < result.Days(day)->SegmentCount(); ++segment)
                result.Days(day)->SetAllowed(segment, allowedAlways);
        return result;
    }

    // Liberal, blocking `sites` on Wednesday from 14:30 to 15:00 only.
    static TTimeTemplate WednesdayAfternoon(std::vector<std::string> sites) {
        auto result = Template(0, true, std::move(sites));
        // Segment 29 is the one the comment above places at 14:30: 29 × 30 minutes = 870 minutes =
        // 14:30.
        result.Days(Wednesday)->SetAllowed(29, false);
        return result;
    }

    void WriteTemplate(TTimeTemplate timeTemplate) {
        // The file goes under "out", the folder passed as --output; tests that skip this see the
        // Protector end at once.
        ASSERT_TRUE(timeTemplate.SaveToFile(m_folder.File("out/Template.hrl")));
    }

    void WriteSettings(const std::string& text) {
        std::ofstream(m_folder.File("HoraCli.INI")) << text;
    }

    void StartProtector(int level = 2, std::vector<std::string> extra = {}) {
        // `extra` is appended after these, and the host assigns options in argument order. So an
        // "--interval 20" in `extra` overrides the 100 given here.
        std::vector<std::string> args = {"--output",   m_folder.File("out"),
                                         "--settings", m_folder.File("HoraCli.INI"),
                                         "--log",      m_folder.File("HoraCli.log"),
                                         "--controls", m_folder.File("controls.txt"),
                                         "--level",    std::to_string(level),
                                         "--display",  m_display.Name(),
                                         "--interval", "100"};
        args.insert(args.end(), extra.begin(), extra.end());
        // DISPLAY is emptied so only --display picks the screen. The bus address stays at its
        // initial value unless a warning test has set m_sessionBus before starting.
        ASSERT_TRUE(m_protector.Start(HORALIS_PROTECTOR_HOST, args, m_folder.File("host.out"),
                                      {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + m_sessionBus}));
    }

    std::string Log() const { return test::ReadTextFile(m_folder.File("HoraCli.log")); }
    std::string Controls() const { return test::ReadTextFile(m_folder.File("controls.txt")); }
    // Re-reads the whole log on each call, so it sees lines written since the last check.
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    bool WaitForLog(const std::string& text) {
        return test::WaitUntil([&] { return Logged(text); });
    }
    std::size_t LogCount(const std::string& text) const {
        const auto log = Log();
        std::size_t count = 0;
        // Each search resumes one character past the previous match, so every occurrence in the
        // current log is counted.
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    // Waits for `count` more clock checks, which come every 60 passes.
    bool WaitForClockChecks(std::size_t count) {
        // The target is fixed at call time: with 3 checks already logged, WaitForClockChecks(2)
        // waits for 5. At a 20 ms interval that is about 120 passes, roughly 2.4 s.
        const auto target = LogCount(CheckingServer) + count;
        return test::WaitUntil([&] { return LogCount(CheckingServer) >= target; });
    }

    // Matches the host's --moment weekday numbering, where 0 is Sunday.
    static constexpr int Wednesday = 3;
    // Wednesday 14:27, three minutes before the block of WednesdayAfternoon.
    const std::string ThreeMinutesAhead = "3:" + std::to_string(14 * 3600 + 27 * 60);
    // A time server entry refused before any socket is opened, whose clock
    // check says "Checking server" every 60 passes: a count of passes.
    const std::string PassCounting = "[Server]\nTimeServers=127.0.0.1:0\n";
    // Must match the logged prefix exactly, spaces included, or LogCount finds nothing and waits
    // time out.
    const std::string CheckingServer = "---> Prot:    Checking server: 127.0.0.1";

    test::TempFolder m_folder{"horalis-protector"};
    test::VirtualDisplay m_display;
    test::BackgroundProcess m_protector;
    // Kept as the environment value unless a test starts a private bus first.
    std::string m_sessionBus = "disabled:";
};

// No template file is written.
TEST_F(ProtectorIntegrationTest, WithoutTemplateItEndsAtOnce) {
    StartProtector();
    int status = -1;
    // The run is expected to end cleanly and to append no control code.
    ASSERT_TRUE(m_protector.WaitForExit(seconds(20), &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Controls(), "");
}

TEST_F(ProtectorIntegrationTest, RefusesToCloseWhileTheSessionGoesOnAndTellsTheServiceAtItsEnd) {
    // Restrictive: every pass looks at the browsers, which shows the loop runs.
    WriteTemplate(Template(1, true, {}));
    StartProtector();
    // Waiting for the first pass ensures the loop is running before the signal arrives.
    ASSERT_TRUE(WaitForLog("---> Prot: Checking for Browsers")) << Log();
    // SIGTERM only asks to close: the Protector logs a blocked close query and keeps running
    // without sending any control.
    m_protector.Signal(SIGTERM);
    ASSERT_TRUE(WaitForLog("---> Prot: CloseQuery...Blocked")) << Log();
    EXPECT_TRUE(m_protector.Running());
    EXPECT_EQ(Controls(), "");

    // SIGHUP is then taken as the session's end.
    m_protector.Signal(SIGHUP);
    int status = -1;
    ASSERT_TRUE(m_protector.WaitForExit(seconds(20), &status)) << Log();
    EXPECT_EQ(status, 0);
    const auto log = Log();
    const auto trapped = log.find("---> Prot: System Logoff / Restart Query Request Trapped");
    const auto told = log.find("---> Prot: Communicating with Client Service");
    const auto closed = log.find("---> Prot: CloseQuery...OK");
    ASSERT_NE(trapped, std::string::npos) << log;
    ASSERT_NE(told, std::string::npos) << log;
    ASSERT_NE(closed, std::string::npos) << log;
    // The order matters: the trap is logged first, then the service is told, then the close is
    // accepted. The one control written is code 203.
    EXPECT_LT(trapped, told);
    EXPECT_LT(told, closed);
    EXPECT_EQ(Controls(), "CONTROL 203\n");
}

TEST_F(ProtectorIntegrationTest, LosingTheDisplayEndsTheSession) {
    WriteTemplate(Template(0, false, {"alpha"}));
    StartProtector();
    ASSERT_TRUE(WaitForLog("---> Prot: Checking for Browsers")) << Log();
    // Stopping the X server takes the same path as SIGHUP: the logoff trap, exit status 0 and a
    // single code 203.
    m_display.Process().Stop();
    int status = -1;
    ASSERT_TRUE(m_protector.WaitForExit(seconds(20), &status)) << Log();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Logged("---> Prot: System Logoff / Restart Query Request Trapped"));
    EXPECT_EQ(Controls(), "CONTROL 203\n");
}

TEST_F(ProtectorIntegrationTest, ClosesTheBlockedWindowAndLeavesTheOthers) {
    WriteTemplate(Template(0, false, {"alpha"}));
    test::TestWindows blocked;
    test::TestWindows allowed;
    std::string error;
    ASSERT_TRUE(blocked.Start(
        m_display.Name(), m_folder.File("w1"),
        {"--class", "chromium,Chromium", "--title", "Alpha Page Title - Chromium"}, &error))
        << error;
    ASSERT_TRUE(allowed.Start(
        m_display.Name(), m_folder.File("w2"),
        {"--class", "chromium,Chromium", "--title", "Beta Page Title - Chromium"}, &error))
        << error;
    StartProtector(2);
    // The blocked window's helper process exiting is the sign that the Protector closed that
    // window.
    ASSERT_TRUE(blocked.Process().WaitForExit(seconds(20))) << Log();
    EXPECT_TRUE(Logged("---> Prot:          Chromium URL is blocked: Alpha Page Title"));
    // A few more passes leave the other window alone.
    auto passes = [&] {
        const auto log = Log();
        std::size_t count = 0;
        for (auto at = log.find("Checking for Browsers"); at != std::string::npos;
             at = log.find("Checking for Browsers", at + 1))
            ++count;
        return count;
    };
    // Counting passes from the moment of the close proves the allowed window survived at least
    // three further checks.
    const auto passesAtClose = passes();
    ASSERT_TRUE(test::WaitUntil([&] { return passes() >= passesAtClose + 3; })) << Log();
    EXPECT_TRUE(allowed.Process().Running());
    EXPECT_EQ(allowed.Output().find("DELETE"), std::string::npos);
}

TEST_F(ProtectorIntegrationTest, AllowedMomentSetsTheClockFromTheTimeServer) {
    test::TimeServerProcess ahead;
    std::string error;
    // The time server is set 90.5 s (90500 ms) ahead of the real clock.
    ASSERT_TRUE(ahead.Start(m_folder.File("chrony"), milliseconds(90500), &error)) << error;
    WriteSettings("[Server]\nHostname=127.0.0.1\nTimeServers=" + ahead.Entry() + "\n");
    WriteTemplate(Template(0, true, {"alpha"}));
    // A pass every 20 ms: the 60th pass comes after about a second.
    StartProtector(2, {"--interval", "20"});
    ASSERT_TRUE(WaitForLog("---> Prot: Clock Adjusted by Time Server: 127.0.0.1  Before: "))
        << Log();
    EXPECT_TRUE(Logged("---> Prot:    Checking server: 127.0.0.1"));
    // A liberal template in an allowed moment never looks at the browsers.
    EXPECT_FALSE(Logged("Checking for Browsers"));
    const auto controls = Controls();
    // The controls file must begin with an ADJUST line. substr(7) skips "ADJUST ", and stod reads
    // the nanoseconds up to the newline. For example, 90500000000 / 1e9 gives 90.5, which must
    // land within 0.3 s.
    ASSERT_EQ(controls.rfind("ADJUST ", 0), 0u) << controls;
    const double offset = std::stod(controls.substr(7)) / 1e9;
    EXPECT_NEAR(offset, 90.5, 0.3);
}

TEST_F(ProtectorIntegrationTest, AccountThatMayNotSetTheClockAsksTheService) {
    WriteSettings("[Server]\nTimeServers=127.0.0.1:1\n");
    WriteTemplate(Template(0, true, {}));
    // --no-set makes MaySetTime return false, so instead of an ADJUST the Protector sends code
    // 204.
    StartProtector(1, {"--interval", "20", "--no-set"});
    ASSERT_TRUE(WaitForLog("---> Prot: Asking the client service to check the clock")) << Log();
    ASSERT_TRUE(
        test::WaitUntil([&] { return Controls().find("CONTROL 204") != std::string::npos; }));
    EXPECT_EQ(Controls().find("ADJUST"), std::string::npos);
}

TEST_F(ProtectorIntegrationTest, ReplacedTemplateIsTakenWithoutARestart) {
    auto allowing = Template(0, true, {"alpha"}); // allowed at all times
    allowing.SetTemplateName("Daytime");
    allowing.SetRevision(3);
    WriteTemplate(allowing);
    test::TestWindows window;
    std::string error;
    ASSERT_TRUE(window.Start(
        m_display.Name(), m_folder.File("w"),
        {"--class", "chromium,Chromium", "--title", "Alpha Page Title - Chromium"}, &error))
        << error;
    StartProtector(1);
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Daytime Revision: 3")) << Log();
    EXPECT_TRUE(window.Process().Running());
    auto blocking = Template(0, false, {"alpha"});
    blocking.SetTemplateName("Evenings");
    blocking.SetRevision(7);
    WriteTemplate(blocking); // as the agent does: a new file renamed over the old one
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Evenings Revision: 7")) << Log();
    ASSERT_TRUE(window.Process().WaitForExit(seconds(20))) << Log();
    EXPECT_TRUE(Logged("---> Prot:          Chromium URL is blocked: Alpha Page Title"));
    // Exactly two lines mean each template was loaded once, not reloaded on every pass.
    EXPECT_EQ(LogCount("Protecting with template:"), 2u);
}

TEST_F(ProtectorIntegrationTest, WarnsOnceBeforeABlockBegins) {
    test::PrivateSessionBus bus;
    std::string error;
    ASSERT_TRUE(bus.Start(m_folder.File("bus"), &error)) << error;
    m_sessionBus = bus.Address();
    struct Case {
        const char* what;
        const char* settings;
        int notifications;
    };
    // At 14:27 the block at 14:30 is three minutes away. That falls inside the default five-minute
    // warning, but outside a two-minute one and outside a disabled one.
    const Case cases[] = {
        {"five minutes ahead by default", "", 1},
        {"two minutes ahead", "[Settings]\nWarnMinutes=2\n", 0},
        {"warning off", "[Settings]\nWarnMinutes=0\n", 0},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::NotificationServiceProcess service;
        // Each case gets a fresh notification service in its own folder, so Count starts at zero.
        ASSERT_TRUE(
            service.Start(bus.Address(), m_folder.File("service" + std::to_string(++run)), &error))
            << error;
        WriteSettings(PassCounting + c.settings);
        WriteTemplate(WednesdayAfternoon({"alpha"}));
        // Removing the log makes LogCount and Logged see this run's lines only.
        std::filesystem::remove(m_folder.File("HoraCli.log"));
        StartProtector(2, {"--interval", "20", "--moment", ThreeMinutesAhead});
        if (c.notifications > 0) {
            ASSERT_TRUE(test::WaitUntil([&] { return service.Count() > 0; })) << Log();
        }
        // Over a hundred passes more in the same allowed moment.
        ASSERT_TRUE(WaitForClockChecks(2)) << Log();
        // The Protector is stopped before counting, so no late notification can change the result
        // afterwards.
        StopProtector();
        EXPECT_EQ(service.Count(), c.notifications) << service.Record();
        EXPECT_EQ(LogCount("---> Prot: Warned the user: "), std::size_t(c.notifications));
        if (c.notifications == 0)
            continue;
        EXPECT_EQ(service.Record(), "SUMMARY Some web sites will be blocked at 14:30\n"
                                    "BODY From 14:30 browser windows that show sites blocked for "
                                    "you will be closed, so finish up there in time.\n");
        EXPECT_TRUE(Logged("---> Prot: Warned the user: Some web sites will be blocked at 14:30"));
    }
}

TEST_F(ProtectorIntegrationTest, WithoutANotificationServiceOnlyTheVerboseLogSaysSo) {
    test::PrivateSessionBus bus; // with no service on it
    std::string error;
    ASSERT_TRUE(bus.Start(m_folder.File("bus"), &error)) << error;
    m_sessionBus = bus.Address();
    WriteSettings(PassCounting);
    WriteTemplate(WednesdayAfternoon({"alpha"}));
    // With no service on the bus, the failed notify call is logged only at level 2; at both levels
    // the user is never marked as warned.
    for (const int level : {1, 2}) {
        SCOPED_TRACE(level);
        std::filesystem::remove(m_folder.File("HoraCli.log"));
        StartProtector(level, {"--interval", "20", "--moment", ThreeMinutesAhead});
        ASSERT_TRUE(WaitForClockChecks(2)) << Log();
        StopProtector();
        EXPECT_EQ(LogCount("---> Prot: No warning shown: "), level == 2 ? 1u : 0u) << Log();
        EXPECT_EQ(LogCount("Warned the user"), 0u);
        if (level == 2) {
            EXPECT_TRUE(
                Logged("No warning shown: Notify: org.freedesktop.DBus.Error.ServiceUnknown"))
                << Log();
        }
    }
}

} // namespace
} // namespace horalis
