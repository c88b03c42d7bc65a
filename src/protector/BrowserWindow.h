#pragma once

#include "platform/DesktopWindows.h"

#include <optional>
#include <string>

namespace horalis {

// The browser families the Protector knows; each has its own readers.
enum class BrowserFamily { Chromium, Firefox };

// A browser's window in one pass, and what the readers found out about it.
struct BrowserWindow {
    platform::DesktopWindow window;
    BrowserFamily family = BrowserFamily::Chromium;
    std::string browserName; // for log lines: "Chromium", "Chrome", "Edge", "Firefox"
    std::string pageTitle;   // the title without the browser's own name
    bool privateWindow = false;

    std::string address; // what the template is matched against
    std::string source;  // the reader that found it
    bool resolved = false;
    // A reader knows the window but its data is older than what the window
    // shows: nothing is decided about it in this pass.
    bool pending = false;
};

// The window as a browser window when it belongs to a known browser
// (by its class), else nothing.
std::optional<BrowserWindow> ClassifyBrowserWindow(const platform::DesktopWindow& window);

} // namespace horalis
