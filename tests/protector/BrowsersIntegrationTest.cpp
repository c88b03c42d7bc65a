/*
 * Integration tests on a virtual X display with a loopback page server and real Chromium and
 * Firefox ESR. The first suite checks that the session readers map each window's title to its
 * served address. It also checks that a TBrowserCheckThread blocking the alpha page closes only
 * the blocked windows, even pages that ask before they are left. A parameterised suite runs one
 * disguised browser at a time with a private session bus and notification service, and expects the
 * window closed and one notification sent. Waits are bounded, mostly 90 s, so a browser that never
 * shows its page fails the test instead of hanging it.
 */
#include "platform/DesktopWindows.h"
#include "protector/BrowserCheckThread.h"
#include "protector/BrowserTestSupport.h"
#include "protector/ChromiumSessionReader.h"
#include "protector/FirefoxSessionReader.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

namespace horalis {
namespace {

using namespace std::chrono;

// Tests find windows by these titles. notitle.html has none, so Chromium names its window by the
// address. unload.html registers a beforeunload handler and autofocuses a textarea filling the
// page, so a click at the centre lands in it and the typed key makes the page ask before being
// left.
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
        // Waiting for the beta page ensures Chromium is running on its profile before
        // OpenChromiumWindow starts the opener. The final wait expects one window titled `title`
        // from each browser. ASSERTs here only leave this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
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

    // Members are built in declaration order, so the folder exists before the display and the
    // server listens before any browser starts. Destruction runs in reverse, stopping both
    // browsers before the server, the display and the folder go.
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
    // Repeated after the wait so a mismatch prints both maps.
    EXPECT_EQ(found, expected);
}

// Chromium holds a beta and an alpha window, Firefox only alpha. The leading spaces in the
// expected log lines are part of the checker's log layout and must match exactly.
TEST_F(BrowsersIntegrationTest, BlockedWindowClosesAndTheBrowserWithItsOtherWindowsStays) {
    ASSERT_NO_FATAL_FAILURE(ShowInBothBrowsers("/alpha.html", "Alpha Page Title"));
    std::string error;

    // Blocked now (every segment is), by address: the titles do not match.
    TTimeTemplate timeTemplate;
    // [0-9]+ matches whatever port the server was given in this run.
    timeTemplate.URLs() = {"127.0.0.1:[0-9]+/alpha\\.html"};
    test::RecordingClock clock;
    // The checker gets its own desktop connection, separate from m_browsers'.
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
            // done itself waits up to 100 ms for the window to go, giving each close request a
            // moment after its pass; the log is kept non-verbose.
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

namespace horalis {
namespace {

// A browser that does not look like one, or a window of it that no session
// file has, showing a page the template blocks by its address.
struct DisguisedBrowser {
    const char* name;
    bool firefox;
    // Chromium: "" Debian's launcher, "program" the program itself (the
    // launcher sets the window class), "copy" a renamed copy of it.
    std::string chromiumProgram;
    std::vector<std::string> environment;
    // An option containing URL gets the page address in its place, and then the address is not
    // passed separately.
    std::vector<std::string> options; // with "URL" for the page's address
    UnknownBrowserPolicy policy;
    // The class the window has: not a known browser's.
    const char* disguisedClass;
    // What the notification names: the host when the address was read,
    // else the title.
    const char* site;
};

// gtest prints a parameter through this, so failures name the case instead of dumping the struct's
// bytes.
void PrintTo(const DisguisedBrowser& browser, std::ostream* out) {
    *out << browser.name;
}

class DisguisedBrowsersIntegrationTest : public ::testing::TestWithParam<DisguisedBrowser> {
protected:
    // The checker here also needs a session bus carrying a notification service, where BlockNotice
    // sends. The bus starts first because the service is given its address.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_display.Start(m_folder.File("xvfb"), &error)) << error;
        m_windows = platform::OpenDesktopWindows(m_display.Name(), &error);
        ASSERT_TRUE(m_windows) << error;
        ASSERT_TRUE(m_bus.Start(m_folder.File("bus"), &error)) << error;
        ASSERT_TRUE(m_notifications.Start(m_bus.Address(), m_folder.File("notices"), &error))
            << error;
    }

    // A renamed copy of Chromium with its data files, in a folder of ours.
    std::string CopyChromium() {
        namespace fs = std::filesystem;
        // The binary is copied as notes next to its .pak, .bin and .dat files; every other entry
        // is symlinked from the install folder. Returns the renamed binary's path.
        const fs::path from = "/usr/lib/chromium";
        const fs::path to = m_folder.File("notes-app");
        fs::create_directories(to);
        fs::copy_file(from / "chromium", to / "notes");
        for (const auto& entry : fs::directory_iterator(from)) {
            const auto name = entry.path().filename();
            if (name == "chromium")
                continue;
            if (entry.path().extension() == ".pak" || entry.path().extension() == ".bin" ||
                entry.path().extension() == ".dat")
                fs::copy_file(entry.path(), to / name);
            else
                fs::create_symlink(entry.path(), to / name);
        }
        return (to / "notes").string();
    }

    // The window whose title begins with `title`; nothing when none.
    std::optional<platform::DesktopWindow> WindowTitled(const std::string& title) {
        // Matches by title prefix, since browsers add suffixes, and skips windows 10 px wide or
        // less as helper windows.
        std::vector<platform::DesktopWindow> windows;
        if (!m_windows->ListWindows(windows, nullptr))
            return std::nullopt;
        for (const auto& window : windows)
            if (window.title.rfind(title, 0) == 0 && window.width > 10)
                return window;
        return std::nullopt;
    }

    test::TempFolder m_folder{"horalis-disguised"};
    test::VirtualDisplay m_display;
    test::PageServer m_pages{Pages};
    std::unique_ptr<platform::IDesktopWindows> m_windows;
    test::PrivateSessionBus m_bus;
    test::NotificationServiceProcess m_notifications;
    test::BrowserProcess m_browser;
};

TEST_P(DisguisedBrowsersIntegrationTest, ItsBlockedWindowClosesAndTheUserIsTold) {
    const auto& c = GetParam();
    const auto url = m_pages.Url("/alpha.html");
    std::vector<std::string> options;
    std::string pageUrl = url;
    for (const auto& option : c.options) {
        const auto at = option.find("URL");
        options.push_back(
            at == std::string::npos ? option : option.substr(0, at) + url + option.substr(at + 3));
        if (at != std::string::npos)
            pageUrl.clear();
    }
    // The bus stays disabled; c.environment such as NotesClass is what gives the Chromium cases
    // their Notes window class.
    m_browser.UseSessionBus("disabled:", c.environment);
    std::string error;
    if (c.firefox) {
        m_browser.AddFirefoxOptions(options);
        ASSERT_TRUE(
            m_browser.StartFirefox(m_display.Name(), m_folder.File("firefox"), pageUrl, &error))
            << error;
    } else {
        if (c.chromiumProgram == "program")
            m_browser.UseChromiumProgram("/usr/lib/chromium/chromium");
        else if (c.chromiumProgram == "copy")
            m_browser.UseChromiumProgram(CopyChromium());
        m_browser.AddChromiumOptions(options);
        ASSERT_TRUE(
            m_browser.StartChromium(m_display.Name(), m_folder.File("chromium"), pageUrl, &error))
            << error;
    }
    std::optional<platform::DesktopWindow> shown;
    // The assignment inside the lambda keeps the last found window for the class checks below.
    ASSERT_TRUE(
        test::WaitUntil([&] { return (shown = WindowTitled("Alpha Page Title")).has_value(); },
                        std::chrono::seconds(90)));
    // The disguise holds: the window's class is not a known browser's.
    if (c.disguisedClass != nullptr) {
        // Only the disguised-class cases check this; incognito, private and app windows keep a
        // known class and are caught by lacking a session entry.
        EXPECT_EQ(shown->className, c.disguisedClass);
        EXPECT_FALSE(ClassifyBrowserWindow(*shown));
    }

    // Blocked now (every segment is), by address: the title does not match.
    TTimeTemplate timeTemplate;
    timeTemplate.SetTemplateName("Pupils");
    timeTemplate.URLs() = {"127.0.0.1:[0-9]+/alpha\\.html"};
    test::RecordingClock clock;
    TBrowserCheckThread checker(clock, platform::OpenDesktopWindows(m_display.Name(), &error),
                                nullptr);
    checker.AssignTemplate(timeTemplate);
    // Check for the disguised-class cases, Close for windows that no session file has.
    checker.SetUnknownBrowsers(c.policy);
    // An incognito window is in no session file, like a window the file has
    // not reached yet: shortened from a minute.
    checker.SetUnreadableAfter(std::chrono::seconds(3));
    checker.SetBlockNotice(
        std::make_unique<BlockNotice>(platform::OpenDesktopNotifications(m_bus.Address())));
    const auto [closed, log] = test::RunPassesUntil(
        checker, [&] { return !WindowTitled("Alpha Page Title"); }, std::chrono::seconds(90),
        std::chrono::milliseconds(200));
    ASSERT_TRUE(closed) << log;
    const std::string notice =
        std::string("SUMMARY ") + c.site + " is blocked now (template Pupils)\n";
    // Waits for at least one notification, then requires the record to hold exactly this one
    // summary and body.
    ASSERT_TRUE(test::WaitUntil([&] { return m_notifications.Count() >= 1; })) << log;
    EXPECT_EQ(m_notifications.Record(), notice + "BODY Its window was closed.\n");
}

// An environment entry, given in DisguisedBrowser::environment for the Chromium cases.
const std::string NotesClass = "CHROME_DESKTOP=notes.desktop";

INSTANTIATE_TEST_SUITE_P(Browsers, DisguisedBrowsersIntegrationTest,
                         ::testing::Values(DisguisedBrowser{"ChromiumUnderAnotherClass",
                                                            false,
                                                            "program",
                                                            {NotesClass},
                                                            {},
                                                            UnknownBrowserPolicy::Check,
                                                            "Notes",
                                                            "127.0.0.1"},
                                           DisguisedBrowser{"FirefoxUnderAnotherClass",
                                                            true,
                                                            "",
                                                            {},
                                                            {"--class", "Notes"},
                                                            UnknownBrowserPolicy::Check,
                                                            "Notes",
                                                            "127.0.0.1"},
                                           DisguisedBrowser{"RenamedCopyOfChromium",
                                                            false,
                                                            "copy",
                                                            {NotesClass},
                                                            {},
                                                            UnknownBrowserPolicy::Check,
                                                            "Notes",
                                                            "127.0.0.1"},
                                           DisguisedBrowser{"ChromiumIncognito",
                                                            false,
                                                            "",
                                                            {},
                                                            {"--incognito"},
                                                            UnknownBrowserPolicy::Close,
                                                            nullptr,
                                                            "Alpha Page Title"},
                                           DisguisedBrowser{"FirefoxPrivateWindow",
                                                            true,
                                                            "",
                                                            {},
                                                            {"--private-window"},
                                                            UnknownBrowserPolicy::Close,
                                                            nullptr,
                                                            "Alpha Page Title"},
                                           DisguisedBrowser{"ChromiumAppWindow",
                                                            false,
                                                            "",
                                                            {},
                                                            {"--app=URL"},
                                                            UnknownBrowserPolicy::Close,
                                                            nullptr,
                                                            "Alpha Page Title"}),
                         [](const ::testing::TestParamInfo<DisguisedBrowser>& info) {
                             // These names become the test names, so each must be unique and made
                             // only of letters, digits and underscores.
                             return info.param.name;
                         });

} // namespace
} // namespace horalis
