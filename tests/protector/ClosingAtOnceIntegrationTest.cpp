#include "core/TimeTemplate.h"
#include "protector/BrowserTestSupport.h"
#include "protector/ProtectorTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

namespace horalis {
namespace {

using namespace std::chrono;

const std::map<std::string, std::string> Pages = {
    {"/alpha.html", "<html><head><title>Alpha Page Title</title></head><body>alpha</body></html>"},
    {"/beta.html", "<html><head><title>Beta Page Title</title></head><body>beta</body></html>"},
    // Goes to another address when the user touches it, its title kept: only
    // the browser's session file tells.
    {"/harmless.html",
     "<html><head><title>Harmless Page Title</title><script>"
     "function go() { history.pushState({}, '', '/secret.html'); }"
     "document.addEventListener('click', go); document.addEventListener('keydown', go);"
     "</script></head><body style='height:100%'>harmless</body></html>"},
};

// The Protector as a process (the library behind "HoraCli /P") with a pass
// interval no test outlives, and a real Chromium on the same virtual display:
// only the session's window events can bring the pass that closes a window.
class ClosingAtOnceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_display.Start(m_folder.File("xvfb"), &error)) << error;
        ASSERT_TRUE(m_browsers.Open(m_display.Name(), &error)) << error;
    }

    void TearDown() override {
        // It refuses to close while the session goes on: end it as the agent would.
        m_protector.Signal(SIGKILL);
        m_protector.WaitForExit(seconds(20));
    }

    // Liberal, blocking `site` at all times.
    void StartProtector(const std::string& site = "alpha") {
        TTimeTemplate blocking;
        blocking.URLs() = {site};
        for (int day = 0; day < TTimeTemplate::DayCount; ++day)
            for (int segment = 0; segment < blocking.Days(day)->SegmentCount(); ++segment)
                blocking.Days(day)->SetAllowed(segment, false);
        ASSERT_TRUE(blocking.SaveToFile(m_folder.File("out/Template.hrl")));
        std::ofstream(m_folder.File("HoraCli.INI")) << "[Intervals]\nPass=3600000\n";
        ASSERT_TRUE(m_protector.Start(
            HORALIS_PROTECTOR_HOST,
            {"--output", m_folder.File("out"), "--settings", m_folder.File("HoraCli.INI"), "--log",
             m_folder.File("HoraCli.log"), "--controls", m_folder.File("controls.txt"), "--level",
             "2", "--display", m_display.Name()},
            m_folder.File("host.out"), {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=disabled:"}));
    }

    std::string Log() const { return test::ReadTextFile(m_folder.File("HoraCli.log")); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    test::TempFolder m_folder{"horalis-at-once"};
    test::VirtualDisplay m_display;
    test::PageServer m_pages{Pages};
    test::DisplayBrowsers m_browsers;
    test::BrowserProcess m_chromium;
    test::BrowserProcess m_firefox;
    test::BackgroundProcess m_protector;
};

TEST_F(ClosingAtOnceIntegrationTest, BlockedPageOpenedAfterThePassIsClosedWithoutTheTimer) {
    std::string error;
    ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_folder.File("chromium"),
                                         m_pages.Url("/beta.html"), &error))
        << error;
    ASSERT_TRUE(
        test::WaitUntil([&] { return m_browsers.Showing("Beta Page Title"); }, seconds(90)));
    ASSERT_NO_FATAL_FAILURE(StartProtector());
    // The pass at the start has looked at the browsers; the next timed one
    // is an hour away.
    ASSERT_TRUE(test::WaitUntil([&] { return Logged("Checking for Browsers"); })) << Log();

    ASSERT_TRUE(m_chromium.OpenChromiumWindow(m_pages.Url("/alpha.html")));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return Logged("Chromium URL is blocked: ") && !m_browsers.Showing("Alpha Page Title");
        },
        seconds(90)))
        << Log();
    // The browser and its other window stay.
    EXPECT_TRUE(m_chromium.Process().Running());
    EXPECT_TRUE(m_browsers.Showing("Beta Page Title"));
}

TEST_F(ClosingAtOnceIntegrationTest, AddressOnlyTheSessionFileTellsIsClosedWhenTheFileIsWritten) {
    struct Case {
        const char* browser;
        test::BrowserProcess& process;
        std::function<bool(std::string*)> start;
    };
    const Case cases[] = {
        // As often as Firefox may write it; by default every 15 s at most.
        {"Firefox", m_firefox,
         [this](std::string* error) {
             return m_firefox.StartFirefox(m_display.Name(), m_folder.File("firefox"),
                                           m_pages.Url("/harmless.html"), error);
         }},
        {"Chromium", m_chromium,
         [this](std::string* error) {
             return m_chromium.StartChromium(m_display.Name(), m_folder.File("chromium"),
                                             m_pages.Url("/harmless.html"), error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browser);
        std::string error;
        ASSERT_TRUE(c.start(&error)) << error;
        // The session file knows the window before the Protector starts, so
        // that its first pass reads it and has its folder watched.
        const std::string harmless = m_pages.Url("/harmless.html");
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const auto windows = m_browsers.WindowsWithAddresses();
                return std::any_of(windows.begin(), windows.end(),
                                   [&](const BrowserWindow& w) { return w.address == harmless; });
            },
            seconds(90)));
        ASSERT_NO_FATAL_FAILURE(StartProtector("secret"));
        ASSERT_TRUE(test::WaitUntil([&] { return Logged("Watching session files (1 of 1"); }))
            << Log();
        ASSERT_TRUE(Logged("Checking for Browsers")) << Log();
        EXPECT_FALSE(Logged("URL is blocked")) << Log();

        // No window event and no timed pass can see it: the title stays.
        const auto window = m_browsers.WindowShowing("Harmless Page Title");
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(test::ClickInWindow(m_display.Name(), window));
        const std::string blocked =
            std::string(c.browser) + " URL is blocked: " + m_pages.Url("/secret.html");
        ASSERT_TRUE(test::WaitUntil(
            [&] { return Logged(blocked) && !m_browsers.Showing("Harmless Page Title"); },
            seconds(90)))
            << Log();
        const auto log = Log();
        const auto cause = log.find("Session files changed");
        ASSERT_NE(cause, std::string::npos) << log;
        EXPECT_LT(cause, log.find(blocked)) << log;

        m_protector.Signal(SIGKILL);
        m_protector.WaitForExit(seconds(20));
        c.process.Stop();
        std::filesystem::remove(m_folder.File("HoraCli.log"));
    }
}

} // namespace
} // namespace horalis
