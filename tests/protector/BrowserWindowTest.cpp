/*
 * Table-driven checks of ClassifyBrowserWindow on fake windows built by FakeDesktop. Each case
 * gives instance, class, role and title together with the expected verdict and fields. The first
 * test covers recognition by window class on this and another platform, stripping the browser's
 * suffix from titles, and spotting private windows. The second also passes an engine and checks
 * family, app-window and by-engine results, with a known class deciding before the engine.
 */
#include "protector/BrowserWindow.h"

#include "protector/FakeDesktop.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

TEST(BrowserWindowTest, KnowsTheBrowsersOfThisPlatformByClass) {
    struct Case {
        std::string instance;
        std::string className;
        std::string role;
        std::string title;
        bool browser;
        std::string name;
        std::string pageTitle;
        bool privateWindow;
    };
    // A separator written as escaped bytes between spaces; the Firefox titles use it in place of a
    // plain hyphen.
    const std::string dash = " \xE2\x80\x94 ";
    // Worked cases: the Firefox title "A - B" plus suffix yields "A - B", so only the trailing
    // suffix goes and hyphens inside a page title stay. A Firefox window titled only with the
    // browser name is a browser with an empty page title, while a Chromium window with an empty
    // title is not one. An xterm titled like Chromium is rejected by its class.
    const Case cases[] = {
        {"chromium", "Chromium", "browser", "Alpha Page Title - Chromium", true, "Chromium",
         "Alpha Page Title", false},
        {"chromium (/tmp/p)", "Chromium", "browser", "127.0.0.1:18450/notitle.html - Chromium",
         true, "Chromium", "127.0.0.1:18450/notitle.html", false},
        {"google-chrome", "Google-chrome", "browser", "News - Google Chrome", true, "Chrome",
         "News", false},
        {"Navigator", "firefox-esr", "browser", "Beta Page Title" + dash + "Mozilla Firefox", true,
         "Firefox", "Beta Page Title", false},
        {"Navigator", "firefox", "browser", "Secret" + dash + "Mozilla Firefox Private Browsing",
         true, "Firefox", "Secret", true},
        {"Navigator", "firefox-esr", "browser", "Mozilla Firefox", true, "Firefox", "", false},
        {"Navigator", "firefox-esr", "", "A - B - Mozilla Firefox", true, "Firefox", "A - B",
         false},
        {"chromium", "Chromium", "pop-up", "Popup - Chromium", true, "Chromium", "Popup", false},
        // Windows: the class is the window class, the instance the image's name.
        {"chrome.exe", "Chrome_WidgetWin_1", "", "News - Google Chrome", true, "Chrome", "News",
         false},
        {"msedge.exe", "Chrome_WidgetWin_1", "", "News - Microsoft\xE2\x80\x8B Edge", true, "Edge",
         "News", false},
        {"MSEDGE.EXE", "Chrome_WidgetWin_1", "", "News - Microsoft Edge", true, "Edge", "News",
         false},
        {"chromium.exe", "Chrome_WidgetWin_1", "", "Alpha - Chromium", true, "Chromium", "Alpha",
         false},
        {"firefox.exe", "MozillaWindowClass", "", "Beta" + dash + "Mozilla Firefox", true,
         "Firefox", "Beta", false},
        {"firefox.exe", "MozillaWindowClass", "", "Secret - Mozilla Firefox Private Browsing", true,
         "Firefox", "Secret", true},
        // Not browser pages: dialogs, helpers, other programs.
        {"chromium", "Chromium", "bubble", "x - Chromium", false, "", "", false},
        {"Places", "firefox-esr", "Organizer", "Library", false, "", "", false},
        {"xterm", "XTerm", "", "Chromium - Chromium", false, "", "", false},
        {"chromium", "Chromium", "browser", "", false, "", "", false},
        // Other programs built on the same engine share its window class.
        {"code.exe", "Chrome_WidgetWin_1", "", "alpha.txt - Google Chrome", false, "", "", false},
        {"thunderbird.exe", "MozillaWindowClass", "", "Inbox - Mozilla Firefox", false, "", "",
         false},
        {"notepad.exe", "Notepad", "", "Alpha - Google Chrome", false, "", "", false},
    };
    // Each case builds a window with id 1, sets its role and classifies it. Only a result carries
    // the other fields, so the loop stops after the verdict when none is expected; the title
    // streamed after each check names the failing case.
    for (const auto& c : cases) {
        auto window = test::FakeDesktop::Window(1, c.instance, c.className, c.title);
        window.role = c.role;
        const auto browser = ClassifyBrowserWindow(window);
        ASSERT_EQ(browser.has_value(), c.browser) << c.title;
        if (!browser)
            continue;
        EXPECT_EQ(browser->browserName, c.name) << c.title;
        EXPECT_EQ(browser->pageTitle, c.pageTitle) << c.title;
        EXPECT_EQ(browser->privateWindow, c.privateWindow) << c.title;
    }
    // The small helper windows both browsers map.
    auto helper = test::FakeDesktop::Window(1, "chromium", "Chromium", "chromium");
    // Only the size is made small here; class and instance match a real Chromium window, so
    // rejection must come from the size.
    helper.width = helper.height = 10;
    EXPECT_FALSE(ClassifyBrowserWindow(helper));
}

TEST(BrowserWindowTest, KnowsBrowsersByTheirEngineWhateverTheirClass) {
    struct Case {
        const char* what;
        std::string instance;
        std::string className;
        std::string role;
        std::string title;
        BrowserEngine engine;
        bool browser;
        BrowserFamily family;
        std::string pageTitle;
        bool appWindow;
        bool privateWindow;
    };
    const std::string dash = " \xE2\x80\x94 ";
    // Family Other keeps its whole title, so "Gamma - Falkon" stays as it is. "no engine" has a
    // browser-like title but an unknown class and BrowserEngine::None, and is rejected. In the
    // last case, a Chromium class with no engine still makes a browser, an app window.
    const Case cases[] = {
        {"chromium under CHROME_DESKTOP=notes.desktop", "notes (/tmp/p)", "Notes", "browser",
         "Alpha - Chromium", BrowserEngine::Chromium, true, BrowserFamily::Chromium, "Alpha", false,
         false},
        {"brave", "brave-browser", "Brave-browser", "browser", "Alpha - Brave",
         BrowserEngine::Chromium, true, BrowserFamily::Chromium, "Alpha", false, false},
        {"chromium app window", "127.0.0.1__alpha.html", "Notes", "pop-up", "Alpha",
         BrowserEngine::Chromium, true, BrowserFamily::Chromium, "Alpha", true, false},
        {"firefox --class Notes", "Navigator", "Notes", "browser",
         "Beta" + dash + "Mozilla Firefox", BrowserEngine::Gecko, true, BrowserFamily::Firefox,
         "Beta", false, false},
        {"private firefox under another class", "Navigator", "Notes", "browser",
         "Beta" + dash + "Mozilla Firefox Private Browsing", BrowserEngine::Gecko, true,
         BrowserFamily::Firefox, "Beta", false, true},
        {"epiphany", "epiphany", "Epiphany", "", "Gamma", BrowserEngine::WebKit, true,
         BrowserFamily::Other, "Gamma", false, false},
        {"falkon", "falkon", "Falkon", "", "Gamma - Falkon", BrowserEngine::QtWebEngine, true,
         BrowserFamily::Other, "Gamma - Falkon", false, false},
        {"no engine", "notes", "Notes", "browser", "Alpha - Chromium", BrowserEngine::None, false,
         BrowserFamily::Chromium, "", false, false},
        {"a dialog of the engine's program", "notes", "Notes", "bubble", "x",
         BrowserEngine::Chromium, false, BrowserFamily::Chromium, "", false, false},
        // The class decides first: a known class is not an engine's window.
        {"chromium by class", "chromium", "Chromium", "browser", "Alpha - Chromium",
         BrowserEngine::Chromium, true, BrowserFamily::Chromium, "Alpha", false, false},
        {"chromium app window by class", "127.0.0.1__a.html", "Chromium", "pop-up", "Alpha",
         BrowserEngine::None, true, BrowserFamily::Chromium, "Alpha", true, false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the case's description to every failure in this iteration.
        SCOPED_TRACE(c.what);
        auto window = test::FakeDesktop::Window(1, c.instance, c.className, c.title);
        window.role = c.role;
        const auto browser = ClassifyBrowserWindow(window, c.engine);
        ASSERT_EQ(browser.has_value(), c.browser);
        if (!browser)
            continue;
        EXPECT_EQ(browser->family, c.family);
        EXPECT_EQ(browser->pageTitle, c.pageTitle);
        EXPECT_EQ(browser->appWindow, c.appWindow);
        EXPECT_EQ(browser->privateWindow, c.privateWindow);
        // byEngine must be true exactly when classifying without an engine fails. In "chromium by
        // class" both calls succeed, so byEngine is false.
        EXPECT_EQ(browser->byEngine, !ClassifyBrowserWindow(window).has_value());
    }
}

} // namespace
} // namespace horalis
