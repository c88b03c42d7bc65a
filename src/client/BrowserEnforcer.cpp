/*
 * Ends the browsers of one user when the template forbids them. Enforce lists the user's processes
 * and keeps only those that BrowserOf names as a browser's main process. Under a restrictive
 * template every such browser gets a reason to end. Otherwise the browser's open windows are read
 * through the Chromium or Firefox session reader, chosen by its family, and the first window whose
 * address IsURLBlocked refuses becomes the reason. Each process with a reason is stopped with
 * EndWaitMs to close itself, then counted and logged. ImageName and Known map a path to its table
 * row, and HasArgument tells helpers from main processes.
 */
#include "client/BrowserEnforcer.h"

#include "platform/Processes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace horalis {
namespace {

// Ending a browser: how long it gets to close on its own first.
constexpr int EndWaitMs = 1000;

struct KnownBrowser {
    const char* image; // the program's file name, lower case, without ".exe"
    const char* name;
    // True for the Firefox family: it picks both the helper argument BrowserOf looks for and the
    // session reader Enforce uses.
    bool gecko;
};

// Matched by exact lower-case image name, and several images share one display name: "brave" and
// "brave-browser" both give "Brave".
constexpr std::array<KnownBrowser, 14> KnownBrowsers = {{
    {"chromium", "Chromium", false},
    {"chromium-browser", "Chromium", false},
    {"chrome", "Chrome", false},
    {"google-chrome", "Chrome", false},
    {"msedge", "Edge", false},
    {"brave", "Brave", false},
    {"brave-browser", "Brave", false},
    {"vivaldi-bin", "Vivaldi", false},
    {"vivaldi", "Vivaldi", false},
    {"opera", "Opera", false},
    {"firefox", "Firefox", true},
    {"firefox-esr", "Firefox", true},
    {"firefox-bin", "Firefox", true},
    {"librewolf", "Firefox", true},
}};

// "C:\Apps\CHROME.EXE" becomes "CHROME.EXE" after the last separator, then "chrome.exe", then
// "chrome". A path with no separator is taken whole.
std::string ImageName(const std::string& imagePath) {
    // Either kind of separator: the process list of either system.
    const auto separator = imagePath.find_last_of("/\\");
    std::string name = separator == std::string::npos ? imagePath : imagePath.substr(separator + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string exe = ".exe";
    // Only a name longer than ".exe" loses the suffix, so a file named just ".exe" keeps it.
    if (name.size() > exe.size() && name.compare(name.size() - exe.size(), exe.size(), exe) == 0)
        name.resize(name.size() - exe.size());
    return name;
}

// Linear search of the table; nullptr for any unlisted image, so callers must check it unless
// BrowserOf has already given a name.
const KnownBrowser* Known(const std::string& imagePath) {
    const std::string image = ImageName(imagePath);
    for (const auto& browser : KnownBrowsers)
        if (image == browser.image)
            return &browser;
    return nullptr;
}

// rfind from position 0 is a starts-with test: "--type=renderer" matches the prefix "--type=".
bool HasArgument(const std::vector<std::string>& arguments, const std::string& prefix) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::string& argument) { return argument.rfind(prefix, 0) == 0; });
}

} // namespace

BrowserEnforcer::BrowserEnforcer(Log log) : m_log(std::move(log)) {}

std::string BrowserEnforcer::BrowserOf(const std::string& imagePath,
                                       const std::vector<std::string>& arguments) {
    const KnownBrowser* browser = Known(imagePath);
    if (browser == nullptr)
        return "";
    // The Chromium family's helpers carry "--type=…", Firefox's "-contentproc".
    if (browser->gecko ? HasArgument(arguments, "-contentproc") : HasArgument(arguments, "--type="))
        return "";
    return browser->name;
}

int BrowserEnforcer::Enforce(const std::string& userSid, const TTimeTemplate& tmpl,
                             const TSiteMatcher& sites, bool momentAllowed) {
    // With no SID there is no user to act for, so nothing is ended.
    if (userSid.empty())
        return 0;
    // A liberal template in an allowed moment blocks nothing.
    if (!tmpl.IsRestrictive() && momentAllowed)
        return 0;
    int ended = 0;
    // An empty Log, given to the session readers in place of m_log.
    const Log quiet;
    for (const auto& process : platform::Processes().ProcessesOfUser(userSid)) {
        const std::string name = BrowserOf(process.imagePath, process.arguments);
        if (name.empty())
            continue;
        std::string reason;
        if (tmpl.IsRestrictive()) {
            reason = "the template is restrictive";
        } else {
            // Cannot be null: BrowserOf returned a name, which it does only for a listed image.
            const bool gecko = Known(process.imagePath)->gecko;
            const auto windows = gecko ? m_firefox.WindowsOfProcess(process.pid, quiet)
                                       : m_chromium.WindowsOfProcess(process.pid, quiet);
            for (const auto& window : windows) {
                // The first blocked window decides, and the remaining windows are not checked.
                if (IsURLBlocked(window.url, tmpl.TemplateType(), momentAllowed, sites)) {
                    reason = "it shows " + window.url;
                    break;
                }
            }
        }
        if (reason.empty())
            continue;
        const int result = platform::Processes().StopProcess(process.pid, EndWaitMs);
        // Only StopFailed counts as a failure; any other result counts the browser as ended.
        if (result == platform::StopFailed) {
            m_log("Enforcing: cannot end " + name + " (PID " + std::to_string(process.pid) + ")");
            continue;
        }
        ++ended;
        m_log("Enforcing: ended " + name + " (PID " + std::to_string(process.pid) + "): " + reason);
    }
    return ended;
}

} // namespace horalis
