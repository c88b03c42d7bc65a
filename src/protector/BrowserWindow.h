#pragma once

#include "platform/DesktopWindows.h"
#include "protector/BrowserEngine.h"

#include <optional>
#include <string>

namespace horalis {

// The browser families the Protector knows; each has its own readers.
// Other: a browser on an engine without readers of its own (WebKit, Qt
// WebEngine) or a program that shows web documents, read live or by its
// title only.
enum class BrowserFamily { Chromium, Firefox, Other };

// What happens to a browser window whose address cannot be read (a private
// or app window the session's accessibility cannot read, a browser no reader
// knows): closed while the template blocks anything, its title matched as
// its address, or left alone.
enum class UnknownBrowserPolicy { Close, Check, Allow };

// "close", "check", "allow" (any case); nothing for other texts.
std::optional<UnknownBrowserPolicy> ParseUnknownBrowserPolicy(const std::string& text);

// A browser's window in one pass, and what the readers found out about it.
struct BrowserWindow {
    platform::DesktopWindow window;
    BrowserFamily family = BrowserFamily::Chromium;
    std::string browserName; // for log lines: "Chromium", "Chrome", "Edge", "Firefox"
    std::string pageTitle;   // the title without the browser's own name
    bool privateWindow = false;
    // A site shown as an application of its own (no tabs, no address bar):
    // in no session file.
    bool appWindow = false;
    // Recognised by its program's engine, not by its window class.
    bool byEngine = false;

    std::string address; // what the template is matched against
    std::string source;  // the reader that found it
    bool resolved = false;
    // Only the title was there to read: the address may be another.
    bool titleOnly = false;
    // No reader can learn its address (a private or app window, a browser
    // without readers, or one read by its title for long): the
    // UnknownBrowsers setting decides.
    bool unreadable = false;
    // A reader knows the window but its data is older than what the window
    // shows: nothing is decided about it in this pass.
    bool pending = false;
};

// The window as a browser window when it belongs to a known browser
// (by its class), else nothing.
std::optional<BrowserWindow> ClassifyBrowserWindow(const platform::DesktopWindow& window);

// The same, and when its class is not a known browser's, by the engine of the
// program behind it (`engine`, None when it has none): any class or program
// name on a known engine is a browser of the engine's family.
std::optional<BrowserWindow> ClassifyBrowserWindow(const platform::DesktopWindow& window,
                                                   BrowserEngine engine);

// The browser name of programs known by the web documents they show over the
// accessibility tree, not by their class or engine.
inline constexpr const char* WebViewName = "web view";

// The window as one of a program that shows web documents (family Other,
// named WebViewName) when it is a window that may show pages, else nothing.
std::optional<BrowserWindow> WebViewWindow(const platform::DesktopWindow& window);

} // namespace horalis
