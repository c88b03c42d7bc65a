#pragma once

#include "platform/DesktopWindows.h"
#include "protector/BrowserCheckThread.h"
#include "protector/BrowserWindow.h"
#include "protector/ChromiumSessionReader.h"
#include "protector/FirefoxSessionReader.h"
#include "protector/PrivateSessionBus.h"
#include "protector/ProtectorTestSupport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace horalis::test {

// A small HTTP server on 127.0.0.1 serving fixed pages (path -> HTML) on a
// thread of its own, for the real browsers.
class PageServer {
public:
    explicit PageServer(std::map<std::string, std::string> pages);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// A real mouse click and key press in the middle of a window (XTEST), as a
// user's: pages only ask before they are left after the user touched them.
bool ClickInWindow(const std::string& display, std::uint64_t window);

// The browser windows of a display, as the Protector sees them.
class DisplayBrowsers {
public:
    bool Open(const std::string& display, std::string* error);
    std::vector<BrowserWindow> Windows();
    // How many windows show a page titled `pageTitle`.
    int CountShowing(const std::string& pageTitle);
    bool Showing(const std::string& pageTitle) { return CountShowing(pageTitle) > 0; }
    // The id of a window showing `pageTitle`; 0 when none does.
    std::uint64_t WindowShowing(const std::string& pageTitle);
    // The windows with the addresses the browsers' session files give them.
    std::vector<BrowserWindow> WindowsWithAddresses();

private:
    std::unique_ptr<platform::IDesktopWindows> m_windows;
    FirefoxSessionReader m_firefox;
    ChromiumSessionReader m_chromium;
};

// Runs passes of `checker`, its log recorded, one every `pace`, until `done`
// holds after a pass or `limit` has passed.
struct PassesRun {
    bool done = false;
    std::string log; // the checker's lines, each ended by a line break
};
PassesRun RunPassesUntil(TBrowserCheckThread& checker, const std::function<bool()>& done,
                         std::chrono::milliseconds limit,
                         std::chrono::milliseconds pace = std::chrono::milliseconds(10),
                         bool verbose = true);

// A real browser on a virtual display, from its own profile folder, kept
// away from every network but loopback. Stopped by its process group (the
// browser and the helpers it starts) at the end.
class BrowserProcess {
public:
    ~BrowserProcess();
    // Runs the browser as another account (the desktop user's; root only),
    // with its folder handed to that account. Before a Start.
    void RunAs(long uid, long gid) {
        m_uid = uid;
        m_gid = gid;
    }
    // Gives the browser the session bus at `address` (by default it has
    // none) and more environment entries ("NAME=value"). Before a Start.
    void UseSessionBus(const std::string& address, std::vector<std::string> environment = {}) {
        m_sessionBus = address;
        m_extraEnvironment = std::move(environment);
    }
    // More command-line options for Chromium. Before StartChromium.
    void AddChromiumOptions(std::vector<std::string> options) {
        m_chromiumOptions.insert(m_chromiumOptions.end(), options.begin(), options.end());
    }
    // Another Chromium program than Debian's (its launcher sets the window
    // class), e.g. a copy. Before StartChromium.
    void UseChromiumProgram(const std::string& program) { m_chromiumProgram = program; }
    // More command-line options for Firefox, before its address. Before
    // StartFirefox.
    void AddFirefoxOptions(std::vector<std::string> options) {
        m_firefoxOptions.insert(m_firefoxOptions.end(), options.begin(), options.end());
    }
    bool StartChromium(const std::string& display, const std::string& folder,
                       const std::string& url, std::string* error);
    // `extraPrefs`: more user.js lines.
    bool StartFirefox(const std::string& display, const std::string& folder, const std::string& url,
                      std::string* error, const std::string& extraPrefs = "");
    // Another window of the running Chromium showing `url`.
    bool OpenChromiumWindow(const std::string& url);
    BackgroundProcess& Process() { return m_process; }
    void Stop();

private:
    bool Launch(BackgroundProcess& process, const std::string& program,
                const std::vector<std::string>& args, const std::string& logFile);

    BackgroundProcess m_process;
    long m_uid = -1;
    long m_gid = -1;
    std::string m_display;
    std::string m_folder;
    std::vector<std::string> m_environment;
    std::string m_sessionBus = "disabled:";
    std::vector<std::string> m_extraEnvironment;
    std::vector<std::string> m_chromiumOptions;
    std::string m_chromiumProgram = "/usr/bin/chromium";
    std::vector<std::string> m_firefoxOptions;
};

// A session bus of the test's own (not the machine's), with the
// accessibility bus launcher on it and the session's accessibility status
// set as asked. Nothing is started on demand by the bus; everything is
// stopped by its process (group) at the end.
class AccessibilitySession {
public:
    ~AccessibilitySession();
    bool Start(const std::string& display, const std::string& folder, bool enabled,
               std::string* error);
    // The session bus's address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_bus.Address(); }
    // Sets org.a11y.Status.IsEnabled.
    bool SetEnabled(bool enabled, std::string* error);
    void Stop();

private:
    PrivateSessionBus m_bus;
    BackgroundProcess m_launcher;
    bool m_stopped = false;
};

} // namespace horalis::test
