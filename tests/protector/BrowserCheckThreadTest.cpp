/*
 * Tests TBrowserCheckThread, whose pass scans the desktop's windows, reads each browser window's
 * page address, matches it against the sites of the assigned template and closes the windows to be
 * blocked. The fixture fixes the clock at Wednesday 10:00 and lays out a fake desktop whose shared
 * state records closes and confirmed questions. Checker wires up a checker that reads titles only
 * and has no accessibility. The tests cover decisions for both template types, log lines, windows
 * that ask a question, clock checks that run only in allowed moments, the thread's suspend and
 * resume cycle, browsers found by the engine their process maps, and notices to the user.
 */
#include "protector/BrowserCheckThread.h"

#include "clockcheck/RecordingClock.h"
#include "protector/FakeAccessibility.h"
#include "protector/FakeDesktop.h"
#include "protector/RecordingNotifications.h"
#include "protector/TitleAddressReader.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <set>

namespace horalis {
namespace {

using namespace std::chrono;

constexpr int Wednesday = 3;
const seconds TenOClock = hours(10); // segment 20 of 48

class BrowserCheckThreadTest : public ::testing::Test {
protected:
    BrowserCheckThreadTest() {
        // Every pass reads this moment, so segment 20 of Wednesday alone decides whether now is
        // allowed.
        m_clock.FixLocalMoment(Wednesday, TenOClock);
        // Windows 1 and 2 are browsers. Window 3 is a terminal whose title also holds Alpha, and
        // it is never closed in this fixture's tests.
        m_desktop->windows = {
            test::FakeDesktop::Window(1, "chromium", "Chromium", "Alpha Page Title - Chromium"),
            test::FakeDesktop::Window(2, "Navigator", "firefox-esr",
                                      "Beta Page Title \xE2\x80\x94 Mozilla Firefox"),
            test::FakeDesktop::Window(3, "xterm", "XTerm", "Alpha in a terminal"),
        };
    }

    // A checker over the fake desktop with the given template; titles only.
    std::unique_ptr<TBrowserCheckThread>
    Checker(std::uint8_t type, bool allowedNow, std::vector<std::string> sites,
            std::unique_ptr<ClockCheck> clockCheck = nullptr,
            TBrowserCheckThread::ClockCheckRequest request = {}) {
        // Type 0 is liberal and 1 restrictive, as the case names use them.
        TTimeTemplate timeTemplate;
        timeTemplate.SetTemplateType(type);
        timeTemplate.URLs() = std::move(sites);
        // Only the segment under way matters, since the clock is fixed.
        timeTemplate.Days(Wednesday)->SetAllowed(20, allowedNow);
        // The desktop gets its own share of m_desktop, so the test sees closes and can change
        // windows after the checker exists.
        auto checker = std::make_unique<TBrowserCheckThread>(
            m_clock, std::make_unique<test::FakeDesktop>(m_desktop), std::move(clockCheck),
            std::move(request));
        std::vector<std::unique_ptr<IAddressReader>> readers;
        // Only the title reader, so addresses are read from window titles.
        readers.push_back(std::make_unique<TitleAddressReader>());
        checker->SetReaders(std::move(readers));
        // No accessibility: no program is a browser by the pages it shows.
        auto tree = std::make_shared<test::FakeAccessibility::Tree>();
        tree->enabled = false;
        checker->SetWebViews(
            WebViewFinder({}, std::make_unique<test::FakeAccessibility>(std::move(tree))));
        checker->AssignTemplate(timeTemplate);
        // true turns on the verbose level; VerboseLinesOnlyAtTheVerboseLevel passes false.
        checker->SetLog([this](const std::string& line) { m_lines.push_back(line); }, true);
        return checker;
    }

    // True when any logged line equals the given one exactly.
    bool Logged(const std::string& line) const {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

    test::RecordingClock m_clock;
    std::shared_ptr<test::FakeDesktop::State> m_desktop =
        std::make_shared<test::FakeDesktop::State>();
    std::vector<std::string> m_lines;
};

TEST_F(BrowserCheckThreadTest, PassDecisionsForBothTemplateTypes) {
    struct Case {
        const char* what;
        std::uint8_t type;
        bool allowedNow;
        std::vector<std::string> sites;
        std::vector<std::uint64_t> closed;
    };
    // Sites match page titles whatever their case, so alpha matches Alpha Page Title and page
    // title matches both windows. A liberal template closes listed pages only in a blocked moment.
    // A restrictive one closes unlisted pages at any moment, and with no sites it closes both. An
    // invalid pattern matches nothing.
    const Case cases[] = {
        {"liberal, blocked moment, listed site", 0, false, {"alpha"}, {1}},
        {"liberal, blocked moment, other site", 0, false, {"gamma"}, {}},
        {"liberal, allowed moment, listed site", 0, true, {"alpha"}, {}},
        {"liberal, blocked moment, both listed", 0, false, {"page title"}, {2, 1}},
        {"restrictive, allowed moment, listed site", 1, true, {"beta"}, {1}},
        {"restrictive, blocked moment, listed site", 1, false, {"beta"}, {1}},
        {"restrictive, no sites", 1, true, {}, {2, 1}},
        {"restrictive, everything listed", 1, false, {"alpha", "beta"}, {}},
        {"invalid pattern matches nothing", 0, false, {"alpha("}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_desktop->closed.clear();
        // Each row starts from the same three windows and an empty close record.
        m_desktop->windows = {
            test::FakeDesktop::Window(1, "chromium", "Chromium", "Alpha Page Title - Chromium"),
            test::FakeDesktop::Window(2, "Navigator", "firefox-esr",
                                      "Beta Page Title \xE2\x80\x94 Mozilla Firefox"),
            test::FakeDesktop::Window(3, "xterm", "XTerm", "Alpha in a terminal"),
        };
        auto checker = Checker(c.type, c.allowedNow, c.sites);
        // false means no time change, so the clock check is not due.
        checker->RunPass(false);
        // Firefox windows are checked first, so its close comes first.
        EXPECT_EQ(m_desktop->closed, c.closed);
    }
}

TEST_F(BrowserCheckThreadTest, LiberalTemplateInAllowedMomentLooksAtNoBrowser) {
    auto checker = Checker(0, true, {"alpha"});
    // No Checking for Browsers line: in a liberal template's allowed moment the pass does not scan
    // windows.
    checker->RunPass(false);
    EXPECT_FALSE(Logged("Checking for Browsers"));
    EXPECT_TRUE(m_desktop->closed.empty());
}

TEST_F(BrowserCheckThreadTest, LogLinesOfABlockedPass) {
    auto checker = Checker(0, false, {"alpha", "beta"});
    checker->RunPass(false);
    // The full verbose log, compared line for line, so any change of wording in the checker fails
    // here. The Firefox window is checked and closed first; the Chromium window logs its block
    // without an Exact match line.
    const std::vector<std::string> expected = {
        "Checking for Browsers",
        "Checking FireFox URLs...",
        "   Checking: Beta Page Title",
        "      read from the window title",
        "     Firefox URL is blocked: Beta Page Title",
        "Exact match! \"Posted\" WMCLOSE to FFox:2,firefox-esr | Beta Page Title \xE2\x80\x94 "
        "Mozilla Firefox",
        "Checking Chromium....",
        "   we appear to have 1 Chromium URLs",
        "      Checking URL/Desc: Alpha Page Title",
        "         read from the window title",
        "         Chromium URL is blocked: Alpha Page Title",
    };
    EXPECT_EQ(m_lines, expected);
}

TEST_F(BrowserCheckThreadTest, VerboseLinesOnlyAtTheVerboseLevel) {
    auto checker = Checker(0, false, {"alpha"});
    // Replacing the log with the verbose level off leaves only the line about the blocked address.
    checker->SetLog([this](const std::string& line) { m_lines.push_back(line); }, false);
    checker->RunPass(false);
    EXPECT_EQ(m_lines,
              std::vector<std::string>{"         Chromium URL is blocked: Alpha Page Title"});
}

TEST_F(BrowserCheckThreadTest, WindowThatStaysOpenGetsItsQuestionConfirmed) {
    // Window 1 asks a question when asked to close, so it stays open.
    m_desktop->asking = {1};
    auto checker = Checker(0, false, {"alpha"});
    checker->RunPass(false);
    EXPECT_EQ(m_desktop->closed, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(m_desktop->confirmed.empty()); // no question assumed at the first request
    // Second pass: the window is still there, so its question is confirmed and the window goes.
    checker->RunPass(false);
    EXPECT_EQ(m_desktop->confirmed, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(
        Logged("     Window still open, confirming its question: Alpha Page Title - Chromium"));
    EXPECT_EQ(m_desktop->windows.size(), 2u); // Firefox and the terminal stay
    // Third pass: window 1 is gone, so nothing more is confirmed.
    checker->RunPass(false);
    EXPECT_EQ(m_desktop->confirmed.size(), 1u);
}

TEST_F(BrowserCheckThreadTest, NoBrowserRunning) {
    m_desktop->windows = {test::FakeDesktop::Window(3, "xterm", "XTerm", "Alpha")};
    // A restrictive template without sites would close any browser, yet with only a terminal open
    // nothing is closed.
    auto checker = Checker(1, false, {});
    checker->RunPass(false);
    EXPECT_EQ(m_lines, (std::vector<std::string>{"Checking for Browsers",
                                                 "No DDE enabled browsers detected"}));
    EXPECT_TRUE(m_desktop->closed.empty());
}

TEST_F(BrowserCheckThreadTest, ClockIsCheckedOnlyInAllowedMoments) {
    // A time server that does not exist: the check runs, finds none, and
    // leaves the clock alone; what matters is whether it ran.
    ClockCheck::Settings settings;
    settings.timeServers = {"127.0.0.1:0"}; // refused before any socket is opened
    // For both template types, the server is asked only when the moment is allowed.
    for (const bool allowed : {true, false}) {
        for (const std::uint8_t type : {std::uint8_t(0), std::uint8_t(1)}) {
            m_lines.clear();
            auto checker =
                Checker(type, allowed, {"beta"}, std::make_unique<ClockCheck>(m_clock, settings));
            checker->RunPass(true); // a time change: due at once
            EXPECT_EQ(Logged("   Checking server: 127.0.0.1"), allowed) << int(type) << allowed;
        }
    }
}

TEST_F(BrowserCheckThreadTest, WithoutTheRightToSetTheClockTheServiceIsAsked) {
    // Without the right to set the time, the checker asks the service through the request callback
    // instead of adjusting the clock.
    m_clock.SetMaySetTime(false);
    int requests = 0;
    auto checker =
        Checker(0, true, {}, std::make_unique<ClockCheck>(m_clock, ClockCheck::Settings{}), [&] {
            ++requests;
            return true;
        });
    // No time change and not due yet, so no request is made.
    checker->RunPass(false);
    EXPECT_EQ(requests, 0); // not due yet
    checker->RunPass(true);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(checker->ClockBeingSet());
    EXPECT_TRUE(Logged("Asking the client service to check the clock"));
    // The clock itself was never adjusted.
    EXPECT_TRUE(m_clock.Adjustments().empty());
}

TEST_F(BrowserCheckThreadTest, ARefusedServiceRequestLowersTheFlag) {
    m_clock.SetMaySetTime(false);
    auto checker =
        Checker(0, true, {}, std::make_unique<ClockCheck>(m_clock, ClockCheck::Settings{}),
                [] { return false; });
    // The request returns false, so the flag is lowered at once and the refusal is logged.
    checker->RunPass(true);
    EXPECT_FALSE(checker->ClockBeingSet());
    EXPECT_TRUE(Logged("The client service did not take the request"));
}

TEST_F(BrowserCheckThreadTest, ThreadRunsOnePassPerWakeAndEndsOnTerminate) {
    auto checker = Checker(0, false, {"alpha"});
    // A started thread waits suspended until it is resumed.
    checker->Start();
    EXPECT_TRUE(checker->Suspended());
    EXPECT_EQ(checker->PassCount(), 0);
    // Each resume runs exactly one pass, after which the thread suspends again; WaitUntil polls
    // for both.
    checker->Resume(false);
    ASSERT_TRUE(test::WaitUntil([&] { return checker->PassCount() == 1 && checker->Suspended(); }));
    checker->Resume(false);
    ASSERT_TRUE(test::WaitUntil([&] { return checker->PassCount() == 2 && checker->Suspended(); }));
    checker->Terminate();
    // After Terminate a resume runs no pass, so the count stays at 2.
    checker->Resume(false);
    EXPECT_EQ(checker->PassCount(), 2);
}

// Windows of programs that do not call themselves browsers, and the files
// their processes map.
class BrowsersByEngineTest : public BrowserCheckThreadTest {
protected:
    BrowsersByEngineTest() { Reset(); }

    // Puts back the five windows and clears the closes, so each row of a case table starts alike.
    void Reset() {
        m_desktop->closed.clear();
        auto window = [](std::uint64_t id, const char* instance, const char* className,
                         const std::string& title, const char* role, int pid) {
            // The last argument is the window's process id; windows 10 and 12 share process 100.
            auto made = test::FakeDesktop::Window(id, instance, className, title, pid);
            made.role = role;
            return made;
        };
        m_desktop->windows = {
            window(10, "notes (/p)", "Notes", "Alpha Page Title - Chromium", "browser", 100),
            window(11, "Navigator", "Notes",
                   "Beta Page Title \xE2\x80\x94 Mozilla Firefox Private Browsing", "browser", 101),
            window(12, "127.0.0.1__alpha.html", "Notes", "Alpha App Title", "pop-up", 100),
            window(13, "epiphany", "Epiphany", "Gamma Page Title", "", 102),
            window(14, "xterm", "XTerm", "Alpha Page Title", "", 103),
        };
    }

    std::unique_ptr<TBrowserCheckThread> Checker(std::uint8_t type, bool allowedNow,
                                                 std::vector<std::string> sites,
                                                 UnknownBrowserPolicy policy) {
        auto checker = BrowserCheckThreadTest::Checker(type, allowedNow, std::move(sites));
        // Maps each process id to the files it maps. 100 holds the data files that mark a renamed
        // Chromium copy, 101 maps the Gecko library, 102 maps the WebKit one, and any other id
        // maps only a terminal.
        checker->SetEngines(BrowserEngines([](long pid) {
            switch (pid) {
            case 100:
                return std::vector<std::string>{"/tmp/c/notes", "/tmp/c/icudtl.dat",
                                                "/tmp/c/resources.pak"};
            case 101:
                return std::vector<std::string>{"/opt/f/notes", "/opt/f/libxul.so"};
            case 102:
                return std::vector<std::string>{"/usr/lib/libwebkit2gtk-4.1.so.0"};
            default:
                return std::vector<std::string>{"/usr/bin/xterm"};
            }
        }));
        checker->SetUnknownBrowsers(policy);
        return checker;
    }

    // As a set, so order is not compared.
    std::set<std::uint64_t> Closed() const {
        return {m_desktop->closed.begin(), m_desktop->closed.end()};
    }
};

TEST_F(BrowsersByEngineTest, WindowsAreCheckedByTheirEngineAndUnreadableOnesAsSet) {
    using P = UnknownBrowserPolicy;
    struct Case {
        const char* what;
        std::uint8_t type;
        bool allowedNow;
        std::vector<std::string> sites;
        P policy;
        std::set<std::uint64_t> closed;
    };
    // 10: Chromium under another class; 11: a private Firefox window under
    // another class; 12: a Chromium app window; 13: a WebKit browser; 14:
    // a terminal, never a browser.
    const Case cases[] = {
        {"check: titles matched", 0, false, {"alpha", "beta", "gamma"}, P::Check, {10, 11, 12, 13}},
        {"check: other titles", 0, false, {"delta"}, P::Check, {}},
        {"allow: readable windows still checked",
         0,
         false,
         {"alpha", "beta", "gamma"},
         P::Allow,
         {10}},
        {"close: whatever they show", 0, false, {"delta"}, P::Close, {11, 12, 13}},
        {"close: a liberal template that lists nothing blocks nothing", 0, false, {}, P::Close, {}},
        {"close: an allowed moment of a liberal template", 0, true, {"delta"}, P::Close, {}},
        {"close: restrictive, at any moment",
         1,
         true,
         {"alpha", "beta", "gamma"},
         P::Close,
         {11, 12, 13}},
        {"check: restrictive, titles on the list",
         1,
         true,
         {"alpha", "beta", "gamma"},
         P::Check,
         {}},
        {"check: restrictive, titles not on the list",
         1,
         true,
         {"delta"},
         P::Check,
         {10, 11, 12, 13}},
    };
    // The rows make window 10 the only one whose address is read: Allow leaves 11 to 13 open, and
    // Close shuts exactly them whatever they show. Close still follows the template. It closes
    // nothing for a liberal template with no sites or in an allowed moment, while a restrictive
    // template closes 11 to 13 at any moment. Window 14 is never closed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset undoes the closes of the row before.
        Reset();
        auto checker = Checker(c.type, c.allowedNow, c.sites, c.policy);
        checker->RunPass(false);
        EXPECT_EQ(Closed(), c.closed);
    }
}

TEST_F(BrowsersByEngineTest, AWindowReadByItsTitleForLongBecomesUnreadable) {
    // Window 10's browser has a session file; while it is read by its title
    // alone it is checked by that title, and after the limit as set.
    auto checker = Checker(0, false, {"delta"}, UnknownBrowserPolicy::Close);
    // 300 ms of being read by its title alone before window 10 counts as unreadable.
    checker->SetUnreadableAfter(std::chrono::milliseconds(300));
    checker->RunPass(false);
    // At first window 10 is still read by its title, which no site delta matches, so it stays
    // open.
    EXPECT_EQ(Closed(), (std::set<std::uint64_t>{11, 12, 13}));
    // Passes repeat, for up to 10 seconds, until the limit runs out and the Close policy shuts
    // window 10.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            checker->RunPass(false);
            return Closed().count(10) == 1;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(Logged("         Chromium window whose address cannot be read: Alpha Page Title - "
                       "Chromium"));
}

TEST_F(BrowsersByEngineTest, TheUserIsToldOfEachWindowClosed) {
    auto state = std::make_shared<test::RecordingNotifications::State>();
    auto checker = Checker(0, false, {"alpha"}, UnknownBrowserPolicy::Check);
    // Replaces the checker's template with a named one allowed from 15:00, so notices state when
    // the site is allowed again.
    TTimeTemplate timeTemplate;
    timeTemplate.SetTemplateName("Pupils");
    timeTemplate.URLs() = {"alpha"};
    timeTemplate.Days(Wednesday)->SetAllowed(30, true); // 15:00
    checker->AssignTemplate(timeTemplate);
    // Notices go to a recording service whose state the test keeps.
    checker->SetBlockNotice(
        std::make_unique<BlockNotice>(std::make_unique<test::RecordingNotifications>(state)));
    checker->RunPass(false);
    const std::string tail = " is blocked now (template Pupils) \xE2\x80\x94 allowed again at "
                             "15:00 | Its window was closed.";
    // Windows read by their titles are named by them.
    EXPECT_EQ(state->shown,
              (std::vector<std::string>{"Alpha Page Title" + tail, "Alpha App Title" + tail}));
    // Opened again at once: closed again, not announced again.
    m_desktop->windows.push_back(
        test::FakeDesktop::Window(20, "chromium", "Chromium", "Alpha Page Title - Chromium"));
    // Window 20 shows the same title within the minute, so it is closed without a new notice.
    checker->RunPass(false);
    EXPECT_EQ(m_desktop->closed.back(), 20u);
    EXPECT_EQ(state->shown.size(), 2u);
}

} // namespace
} // namespace horalis
