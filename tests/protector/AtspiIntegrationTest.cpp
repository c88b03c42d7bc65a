#include "platform/DesktopWindows.h"
#include "protector/AtspiAddressReader.h"
#include "protector/BrowserCheckThread.h"
#include "protector/BrowserTestSupport.h"
#include "protector/ChromiumSessionReader.h"
#include "protector/TitleAddressReader.h"
#include "protector/WebViewFinder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>

namespace horalis {
namespace {

using namespace std::chrono;

const std::map<std::string, std::string> Pages = {
    {"/alpha.html", "<html><head><title>Alpha Page Title</title></head><body>alpha</body></html>"},
    // Its title says nothing about where it is; a key pressed in it leads on.
    {"/quiet.html",
     "<html><head><title>Quiet Reading</title><script>document.addEventListener('keydown', "
     "() => { location = '/beta.html'; });</script></head><body>quiet</body></html>"},
    {"/beta.html", "<html><head><title>Beta Page Title</title></head><body>beta</body></html>"},
    {"/opener.html",
     "<html><head><title>Opener Page</title><script>window.open('/beta.html', '_blank', "
     "'width=640,height=480');</script></head><body>opener</body></html>"},
};

// Real Chromium and Firefox ESR on a virtual display with a session bus of
// their own, on which the session's accessibility is switched on or off.
class AtspiIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_display.Start(m_folder.File("xvfb"), &error)) << error;
        ASSERT_TRUE(m_browsers.Open(m_display.Name(), &error)) << error;
    }

    void StartSession(bool enabled) {
        std::string error;
        ASSERT_TRUE(m_session.Start(m_display.Name(), m_folder.File("session"), enabled, &error))
            << error;
    }

    void StartChromium(const std::string& path, std::vector<std::string> options = {}) {
        std::string error;
        m_chromium.UseSessionBus(m_session.Address());
        options.push_back("--force-renderer-accessibility");
        m_chromium.AddChromiumOptions(options);
        ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_folder.File("chromium"),
                                             m_pages.Url(path), &error))
            << error;
    }

    void StartFirefox(const std::string& path) {
        std::string error;
        m_firefox.UseSessionBus(m_session.Address(), {"GNOME_ACCESSIBILITY=1"});
        ASSERT_TRUE(m_firefox.StartFirefox(m_display.Name(), m_folder.File("firefox"),
                                           m_pages.Url(path), &error,
                                           "user_pref(\"dom.disable_open_during_load\", false);\n"))
            << error;
    }

    AtspiAddressReader::Options ReaderOptions() const {
        AtspiAddressReader::Options options;
        options.sessionBus = m_session.Address();
        return options;
    }

    // Page title -> address, for the windows `reader` resolved in one pass.
    std::map<std::string, std::string> Read(AtspiAddressReader& reader) {
        auto windows = m_browsers.Windows();
        reader.ReadAddresses(windows, {});
        std::map<std::string, std::string> found;
        for (const auto& window : windows) {
            if (!window.resolved)
                continue;
            EXPECT_EQ(window.source, "accessibility");
            found[window.pageTitle] = window.address;
        }
        return found;
    }

    test::TempFolder m_folder{"horalis-atspi"};
    test::VirtualDisplay m_display;
    test::AccessibilitySession m_session;
    test::PageServer m_pages{Pages};
    test::DisplayBrowsers m_browsers;
    test::BrowserProcess m_chromium;
    test::BrowserProcess m_firefox;
};

TEST_F(AtspiIntegrationTest, GivesEveryBrowserWindowTheAddressItShows) {
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    ASSERT_NO_FATAL_FAILURE(StartChromium("/alpha.html"));
    ASSERT_NO_FATAL_FAILURE(StartFirefox("/opener.html"));
    ASSERT_TRUE(
        test::WaitUntil([&] { return m_browsers.Showing("Alpha Page Title"); }, seconds(90)));
    ASSERT_TRUE(m_chromium.OpenChromiumWindow(m_pages.Url("/quiet.html")));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return m_browsers.Showing("Quiet Reading") && m_browsers.Showing("Opener Page") &&
                   m_browsers.Showing("Beta Page Title");
        },
        seconds(90)));

    const std::map<std::string, std::string> expected = {
        {"Alpha Page Title", m_pages.Url("/alpha.html")},
        {"Quiet Reading", m_pages.Url("/quiet.html")},
        {"Opener Page", m_pages.Url("/opener.html")},
        {"Beta Page Title", m_pages.Url("/beta.html")},
    };
    AtspiAddressReader reader(ReaderOptions());
    std::map<std::string, std::string> found;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            found = Read(reader);
            return found == expected;
        },
        seconds(60)));
    EXPECT_EQ(found, expected);

    // Live: a window that goes elsewhere is read anew in the next pass.
    const auto quiet = m_browsers.WindowShowing("Quiet Reading");
    ASSERT_NE(quiet, 0u);
    ASSERT_TRUE(test::ClickInWindow(m_display.Name(), quiet));
    std::string address;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            auto windows = m_browsers.Windows();
            reader.ReadAddresses(windows, {});
            for (const auto& window : windows)
                if (window.window.id == quiet)
                    address = window.resolved ? window.address : "";
            return address == m_pages.Url("/beta.html");
        },
        seconds(60)));
    EXPECT_EQ(address, m_pages.Url("/beta.html"));
}

TEST_F(AtspiIntegrationTest, LeavesWindowsAloneWhileAccessibilityIsOff) {
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    ASSERT_NO_FATAL_FAILURE(StartChromium("/quiet.html"));
    ASSERT_TRUE(test::WaitUntil([&] { return m_browsers.Showing("Quiet Reading"); }, seconds(90)));
    AtspiAddressReader::Options options = ReaderOptions();
    options.statusEvery = 1;
    AtspiAddressReader reader(options);
    const std::map<std::string, std::string> expected = {
        {"Quiet Reading", m_pages.Url("/quiet.html")}};
    ASSERT_TRUE(test::WaitUntil([&] { return Read(reader) == expected; }, seconds(60)));

    // Switched off in the session, while the browser still shows its pages
    // on the accessibility bus: nothing is read.
    std::string error;
    ASSERT_TRUE(m_session.SetEnabled(false, &error)) << error;
    for (int pass = 0; pass < 5; ++pass)
        EXPECT_TRUE(Read(reader).empty());
    // Without a session bus at all, the same.
    AtspiAddressReader::Options noBus = options;
    noBus.sessionBus = "disabled:";
    AtspiAddressReader withoutBus(noBus);
    EXPECT_TRUE(Read(withoutBus).empty());

    // Switched on again, the window is read again.
    ASSERT_TRUE(m_session.SetEnabled(true, &error)) << error;
    EXPECT_TRUE(test::WaitUntil([&] { return Read(reader) == expected; }, seconds(60)));
}

TEST_F(AtspiIntegrationTest, AnApplicationThatDoesNotAnswerIsLeftUnread) {
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    ASSERT_NO_FATAL_FAILURE(StartChromium("/alpha.html"));
    ASSERT_NO_FATAL_FAILURE(StartFirefox("/beta.html"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return m_browsers.Showing("Alpha Page Title") && m_browsers.Showing("Beta Page Title");
        },
        seconds(90)));
    AtspiAddressReader reader(ReaderOptions());
    ASSERT_TRUE(test::WaitUntil([&] { return Read(reader).size() == 2; }, seconds(60)));

    // Chromium stops answering: its window is left to the next reader, the
    // other browser's is still read, and the pass ends.
    const pid_t chromium = m_chromium.Process().Pid();
    ASSERT_EQ(kill(chromium, SIGSTOP), 0);
    bool chromiumRead = false;
    steady_clock::duration longest{};
    const bool firefoxRead = test::WaitUntil(
        [&] {
            const auto start = steady_clock::now();
            const auto found = Read(reader);
            longest = std::max(longest, steady_clock::now() - start);
            chromiumRead = chromiumRead || found.count("Alpha Page Title") > 0;
            return found.count("Beta Page Title") > 0;
        },
        seconds(60));
    kill(chromium, SIGCONT);
    EXPECT_TRUE(firefoxRead);
    EXPECT_FALSE(chromiumRead);
    // Far below what an unbounded call would wait (25 s).
    EXPECT_LT(longest, seconds(10));

    // Answering again, it is read again.
    EXPECT_TRUE(test::WaitUntil([&] { return Read(reader).size() == 2; }, seconds(60)));
}

TEST_F(AtspiIntegrationTest, TheCheckerClosesAWindowOnlyAccessibilityCanRead) {
    // An incognito window is in no session file, and its title does not
    // match: only the accessibility reader learns its address.
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    ASSERT_NO_FATAL_FAILURE(StartChromium("/quiet.html", {"--incognito"}));
    auto quietOpen = [&] {
        const auto windows = m_browsers.Windows();
        return std::any_of(windows.begin(), windows.end(), [](const BrowserWindow& w) {
            return w.window.title.rfind("Quiet Reading", 0) == 0;
        });
    };
    ASSERT_TRUE(test::WaitUntil(quietOpen, seconds(90)));

    TTimeTemplate timeTemplate; // every segment blocked
    timeTemplate.URLs() = {"127.0.0.1:[0-9]+/quiet\\.html"};
    test::RecordingClock clock;
    std::string error;
    TBrowserCheckThread checker(clock, platform::OpenDesktopWindows(m_display.Name(), &error),
                                nullptr);
    std::vector<std::unique_ptr<IAddressReader>> readers;
    readers.push_back(std::make_unique<AtspiAddressReader>(ReaderOptions()));
    readers.push_back(std::make_unique<ChromiumSessionReader>());
    readers.push_back(std::make_unique<TitleAddressReader>());
    checker.SetReaders(std::move(readers));
    checker.AssignTemplate(timeTemplate);
    const auto [closed, log] = test::RunPassesUntil(
        checker, [&] { return !quietOpen(); }, seconds(90));
    ASSERT_TRUE(closed) << log;
    EXPECT_NE(log.find("         Chromium URL is blocked: " + m_pages.Url("/quiet.html")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("read from the accessibility"), std::string::npos) << log;
}

TEST_F(AtspiIntegrationTest, AnUnknownProgramShowingAWebDocumentIsCheckedAsABrowser) {
    // Chromium and Firefox under a class of their own, their engines not
    // looked at: all that tells them is the web document their windows show.
    ASSERT_NO_FATAL_FAILURE(StartSession(true));
    std::string error;
    m_chromium.UseSessionBus(m_session.Address(), {"CHROME_DESKTOP=notes.desktop"});
    m_chromium.UseChromiumProgram("/usr/lib/chromium/chromium");
    m_chromium.AddChromiumOptions({"--force-renderer-accessibility"});
    ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_folder.File("chromium"),
                                         m_pages.Url("/alpha.html"), &error))
        << error;
    m_firefox.UseSessionBus(m_session.Address(), {"GNOME_ACCESSIBILITY=1"});
    m_firefox.AddFirefoxOptions({"--class", "Notes"});
    ASSERT_TRUE(m_firefox.StartFirefox(m_display.Name(), m_folder.File("firefox"),
                                       m_pages.Url("/beta.html"), &error))
        << error;
    auto desktop = platform::OpenDesktopWindows(m_display.Name(), &error);
    ASSERT_TRUE(desktop) << error;
    auto windowTitled = [&](const std::string& title) -> std::optional<platform::DesktopWindow> {
        std::vector<platform::DesktopWindow> windows;
        if (desktop->ListWindows(windows, nullptr))
            for (const auto& window : windows)
                if (window.title.rfind(title, 0) == 0 && window.width > 10)
                    return window;
        return std::nullopt;
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] { return windowTitled("Alpha Page Title") && windowTitled("Beta Page Title"); },
        seconds(90)));
    for (const char* title : {"Alpha Page Title", "Beta Page Title"}) {
        const auto window = windowTitled(title);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->className, "Notes");
        EXPECT_FALSE(ClassifyBrowserWindow(*window)) << title;
    }

    TTimeTemplate timeTemplate; // every segment blocked
    timeTemplate.URLs() = {"127.0.0.1:[0-9]+/alpha\\.html", "127.0.0.1:[0-9]+/beta\\.html"};
    test::RecordingClock clock;
    auto checker = [&](UnknownBrowserPolicy policy) {
        auto made = std::make_unique<TBrowserCheckThread>(
            clock, platform::OpenDesktopWindows(m_display.Name(), &error), nullptr);
        std::vector<std::unique_ptr<IAddressReader>> readers;
        readers.push_back(std::make_unique<AtspiAddressReader>(ReaderOptions()));
        readers.push_back(std::make_unique<TitleAddressReader>());
        made->SetReaders(std::move(readers));
        made->SetEngines(
            BrowserEngines([](long) { return std::vector<std::string>{"/usr/bin/notes"}; }));
        WebViewFinder::Options options;
        options.sessionBus = m_session.Address();
        options.statusEvery = 1;
        // A browser's first answers can be empty documents.
        options.askAgainAfter = seconds(1);
        made->SetWebViews(WebViewFinder(options));
        made->SetUnknownBrowsers(policy);
        made->AssignTemplate(timeTemplate);
        return made;
    };

    // Accessibility off: no program is taken for a browser by its pages, so
    // not even "close" touches their windows.
    ASSERT_TRUE(m_session.SetEnabled(false, &error)) << error;
    auto closing = checker(UnknownBrowserPolicy::Close);
    int passes = 0;
    const auto offRun = test::RunPassesUntil(
        *closing, [&] { return ++passes == 10 || !windowTitled("Alpha Page Title"); }, seconds(60),
        milliseconds(100));
    EXPECT_EQ(passes, 10) << offRun.log;
    EXPECT_TRUE(windowTitled("Alpha Page Title")) << offRun.log;
    EXPECT_TRUE(windowTitled("Beta Page Title")) << offRun.log;
    EXPECT_EQ(offRun.log.find("web view URL"), std::string::npos) << offRun.log;

    // On: both are read as browsers and closed by the addresses they show
    // (their titles do not match).
    ASSERT_TRUE(m_session.SetEnabled(true, &error)) << error;
    auto checking = checker(UnknownBrowserPolicy::Check);
    const auto [closed, log] = test::RunPassesUntil(
        *checking,
        [&] { return !windowTitled("Alpha Page Title") && !windowTitled("Beta Page Title"); },
        seconds(90), milliseconds(200));
    ASSERT_TRUE(closed) << log;
    EXPECT_NE(log.find("     web view URL is blocked: " + m_pages.Url("/alpha.html")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("     web view URL is blocked: " + m_pages.Url("/beta.html")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("shows web documents: checked as a browser"), std::string::npos) << log;
}

} // namespace
} // namespace horalis
