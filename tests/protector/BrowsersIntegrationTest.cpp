#include "platform/DesktopWindows.h"
#include "protector/BrowserCheckThread.h"
#include "protector/BrowserTestSupport.h"
#include "protector/ChromiumSessionReader.h"
#include "protector/FirefoxSessionReader.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace horalis {
namespace {

using namespace std::chrono;

const std::map<std::string, std::string> Pages = {
    {"/alpha.html", "<html><head><title>Alpha Page Title</title></head><body>alpha</body></html>"},
    {"/beta.html", "<html><head><title>Beta Page Title</title></head><body>beta</body></html>"},
    {"/notitle.html", "<html><body>no title</body></html>"},
    {"/unload.html",
     "<html><head><title>Unload Page</title><script>window.addEventListener('beforeunload', "
     "e => { e.preventDefault(); e.returnValue = ''; });</script></head>"
     "<body><textarea autofocus style='width:100%;height:100%'></textarea></body></html>"},
};

// Real Chromium and Firefox ESR on a virtual display, showing pages served
// from loopback.
class BrowsersIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_display.Start(m_folder.File("xvfb"), &error)) << error;
        ASSERT_TRUE(m_browsers.Open(m_display.Name(), &error)) << error;
    }

    // Chromium with the beta page and a window showing `path`, Firefox
    // showing `path`: two windows titled `title`.
    void ShowInBothBrowsers(const std::string& path, const std::string& title) {
        std::string error;
        ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_folder.File("chromium"),
                                             m_pages.Url("/beta.html"), &error))
            << error;
        ASSERT_TRUE(m_firefox.StartFirefox(m_display.Name(), m_folder.File("firefox"),
                                           m_pages.Url(path), &error))
            << error;
        ASSERT_TRUE(test::WaitUntil([&] { return Showing("Beta Page Title"); }, seconds(90)));
        ASSERT_TRUE(m_chromium.OpenChromiumWindow(m_pages.Url(path)));
        ASSERT_TRUE(
            test::WaitUntil([&] { return m_browsers.CountShowing(title) == 2; }, seconds(90)));
    }

    std::vector<BrowserWindow> BrowserWindows() { return m_browsers.Windows(); }
    std::uint64_t WindowShowing(const std::string& title) {
        return m_browsers.WindowShowing(title);
    }
    bool Showing(const std::string& title) { return m_browsers.Showing(title); }

    test::TempFolder m_folder{"horalis-browsers"};
    test::VirtualDisplay m_display;
    test::PageServer m_pages{Pages};
    test::DisplayBrowsers m_browsers;
    test::BrowserProcess m_chromium;
    test::BrowserProcess m_firefox;
};

TEST_F(BrowsersIntegrationTest, SessionFilesGiveEachWindowItsAddress) {
    std::string error;
    ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_folder.File("chromium"),
                                         m_pages.Url("/alpha.html"), &error))
        << error;
    ASSERT_TRUE(m_firefox.StartFirefox(m_display.Name(), m_folder.File("firefox"),
                                       m_pages.Url("/beta.html"), &error))
        << error;
    ASSERT_TRUE(test::WaitUntil([&] { return Showing("Alpha Page Title"); }, seconds(90)));
    ASSERT_TRUE(m_chromium.OpenChromiumWindow(m_pages.Url("/notitle.html")));

    const std::map<std::string, std::string> expected = {
        {"Alpha Page Title", m_pages.Url("/alpha.html")},
        {"127.0.0.1:" + std::to_string(m_pages.Port()) + "/notitle.html",
         m_pages.Url("/notitle.html")},
        {"Beta Page Title", m_pages.Url("/beta.html")},
    };
    FirefoxSessionReader firefox;
    ChromiumSessionReader chromium;
    std::map<std::string, std::string> found;
    const bool allFound = test::WaitUntil(
        [&] {
            auto windows = BrowserWindows();
            firefox.ReadAddresses(windows, {});
            chromium.ReadAddresses(windows, {});
            found.clear();
            for (const auto& window : windows)
                if (window.resolved)
                    found[window.pageTitle] = window.address;
            return found == expected;
        },
        seconds(90));
    EXPECT_TRUE(allFound);
    EXPECT_EQ(found, expected);
}

TEST_F(BrowsersIntegrationTest, BlockedWindowClosesAndTheBrowserWithItsOtherWindowsStays) {
    ASSERT_NO_FATAL_FAILURE(ShowInBothBrowsers("/alpha.html", "Alpha Page Title"));
    std::string error;

    // Blocked now (every segment is), by address: the titles do not match.
    TTimeTemplate timeTemplate;
    timeTemplate.URLs() = {"127.0.0.1:[0-9]+/alpha\\.html"};
    test::RecordingClock clock;
    TBrowserCheckThread checker(clock, platform::OpenDesktopWindows(m_display.Name(), &error),
                                nullptr);
    checker.AssignTemplate(timeTemplate);
    const auto [closed, log] = test::RunPassesUntil(
        checker, [&] { return !Showing("Alpha Page Title"); }, seconds(90));
    ASSERT_TRUE(closed) << log;
    EXPECT_NE(log.find("     Firefox URL is blocked: " + m_pages.Url("/alpha.html")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("         Chromium URL is blocked: " + m_pages.Url("/alpha.html")),
              std::string::npos)
        << log;
    // Chromium keeps running with its other window; Firefox, whose only
    // window it was, may end.
    EXPECT_TRUE(m_chromium.Process().Running());
    EXPECT_TRUE(Showing("Beta Page Title"));
}

TEST_F(BrowsersIntegrationTest, PageThatAsksBeforeItIsLeftStillCloses) {
    ASSERT_NO_FATAL_FAILURE(ShowInBothBrowsers("/unload.html", "Unload Page"));
    std::string error;
    // The user typed into both pages, so both ask before they are left.
    for (const auto& window : BrowserWindows())
        if (window.pageTitle == "Unload Page") {
            ASSERT_TRUE(test::ClickInWindow(m_display.Name(), window.window.id));
        }

    TTimeTemplate timeTemplate;
    timeTemplate.URLs() = {"unload"};
    test::RecordingClock clock;
    TBrowserCheckThread checker(clock, platform::OpenDesktopWindows(m_display.Name(), &error),
                                nullptr);
    checker.AssignTemplate(timeTemplate);
    // Passes at the loop's pace, shortened to half a second; the question
    // takes a moment to show after a close request, as it does for a user.
    const auto [closed, log] = test::RunPassesUntil(
        checker,
        [&] {
            return test::WaitUntil([&] { return WindowShowing("Unload Page") == 0; },
                                   milliseconds(100));
        },
        seconds(90), milliseconds(500), false);
    ASSERT_TRUE(closed) << log;
    EXPECT_NE(log.find("     Window still open, confirming its question: Unload Page"),
              std::string::npos)
        << log;
    EXPECT_TRUE(m_chromium.Process().Running());
    EXPECT_TRUE(Showing("Beta Page Title"));
}

} // namespace
} // namespace horalis
