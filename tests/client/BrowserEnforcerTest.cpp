// Which processes the agent's own enforcement takes for a browser.
#include "client/BrowserEnforcer.h"

#include <gtest/gtest.h>

namespace horalis::test {
namespace {

// Only a browser's main process is named. Chromium with --type=renderer and Firefox with
// -contentproc give "", while a plain first argument, or no arguments at all, still gives the
// browser. Windows paths and an upper-case FIREFOX.EXE are recognised, and a name that merely
// starts with chromium is not.
TEST(BrowserEnforcerTest, OnlyABrowsersMainProcessCounts) {
    struct Case {
        const char* image;
        std::vector<std::string> arguments;
        const char* browser; // "" when it is none
    };
    const Case cases[] = {
        {"/usr/lib/chromium/chromium", {"/usr/lib/chromium/chromium", "--no-sandbox"}, "Chromium"},
        {"/usr/lib/chromium/chromium",
         {"/usr/lib/chromium/chromium", "--type=renderer", "--lang=en"},
         ""},
        {"/opt/google/chrome/chrome", {"chrome"}, "Chrome"},
        {"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe", {}, "Edge"},
        {"/opt/brave.com/brave/brave", {"brave"}, "Brave"},
        {"/usr/lib/firefox-esr/firefox-esr", {"firefox-esr", "-profile", "/x"}, "Firefox"},
        {"/usr/lib/firefox-esr/firefox-esr",
         {"/usr/lib/firefox-esr/firefox-esr", "-contentproc", "-childID", "1"},
         ""},
        {"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE", {}, "Firefox"},
        {"/usr/bin/gedit", {"gedit"}, ""},
        {"/usr/bin/chromium-notes", {"chromium-notes"}, ""},
    };
    // The image path is printed on failure to tell the cases apart.
    for (const auto& c : cases)
        EXPECT_EQ(BrowserEnforcer::BrowserOf(c.image, c.arguments), c.browser) << c.image;
}

} // namespace
} // namespace horalis::test
