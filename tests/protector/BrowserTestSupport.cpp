/*
 * Test helpers for running real browsers on a virtual X display. PageServer runs an asio event
 * loop on its own thread and answers each loopback connection from a fixed path-to-page map.
 * ClickInWindow injects input through XTEST, DisplayBrowsers keeps the windows that
 * ClassifyBrowserWindow accepts, and RunPassesUntil drives a TBrowserCheckThread at a fixed pace.
 * BrowserProcess starts Chromium or Firefox with home, caches and profile inside one folder. Its
 * Stop signals the whole process group and then kills leftovers whose command line names that
 * folder. AccessibilitySession starts a private bus, then the accessibility launcher on it, then
 * sets the status, and tears them down in reverse.
 */
#include "protector/BrowserTestSupport.h"

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

namespace horalis::test {

struct PageServer::Impl {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::map<std::string, std::string> pages;

    // Re-arms itself after each accepted connection, so one accept stays pending and keeps io.run
    // busy; any accept error ends the chain, and no later connection is served.
    void Accept() {
        acceptor.async_accept([this](asio::error_code code, asio::ip::tcp::socket socket) {
            if (code)
                return;
            Serve(std::move(socket));
            Accept();
        });
    }

    // One request per connection, answered and closed. Asynchronous, since
    // browsers open connections ahead that may never carry a request.
    struct Connection : std::enable_shared_from_this<Connection> {
        explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        asio::streambuf request;
        std::string response;
    };

    // Reads up to the blank line that ends the headers and takes the first two words of the
    // request line as method and path. The path is looked up exactly: the method is ignored and a
    // query is part of the path, so GET /alpha.html?x gets the 404.
    void Serve(asio::ip::tcp::socket socket) {
        auto connection = std::make_shared<Connection>(std::move(socket));
        asio::async_read_until(
            connection->socket, connection->request, "\r\n\r\n",
            [this, connection](asio::error_code code, std::size_t) {
                if (code)
                    return;
                std::istream in(&connection->request);
                std::string method;
                std::string path;
                in >> method >> path;
                const auto found = pages.find(path);
                if (found == pages.end()) {
                    connection->response =
                        "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                } else {
                    // Content-Length is the page's byte count, Connection: close matches the
                    // shutdown after the write, and no-store keeps the browser from answering a
                    // later request from its cache.
                    connection->response =
                        "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                        "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(found->second.size()) + "\r\n\r\n" + found->second;
                }
                asio::async_write(connection->socket, asio::buffer(connection->response),
                                  [connection](asio::error_code, std::size_t) {
                                      asio::error_code ignored;
                                      connection->socket.shutdown(
                                          asio::ip::tcp::socket::shutdown_both, ignored);
                                  });
            });
    }
};

// Port 0 lets the system choose a free loopback port, which is read back into m_port for Url. The
// accept is queued before the thread starts, so io.run finds work and blocks instead of returning
// at once. Setup errors throw from asio.
PageServer::PageServer(std::map<std::string, std::string> pages)
    : m_impl(std::make_unique<Impl>()) {
    using asio::ip::tcp;
    m_impl->pages = std::move(pages);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_port = m_impl->acceptor.local_endpoint().port();
    m_impl->Accept();
    m_thread = std::thread([this] { m_impl->io.run(); });
}

// stop makes io.run return even with an accept pending, and the join ends before the members are
// destroyed, so the thread never uses a freed Impl.
PageServer::~PageServer() {
    m_impl->io.stop();
    if (m_thread.joinable())
        m_thread.join();
}

// Opens its own X connection for the one call. Returns false when the display can't be opened or
// the window's attributes can't be read, for example because the window is gone.
bool ClickInWindow(const std::string& display, std::uint64_t id) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return false;
    const Window window = static_cast<Window>(id);
    XWindowAttributes attributes;
    bool done = false;
    if (XGetWindowAttributes(connection, window, &attributes) != 0) {
        int x = 0;
        int y = 0;
        Window child = None;
        // XTEST motion on screen -1 takes root coordinates, so the window's centre is translated
        // first. For an 800x600 window whose inside starts at root (100,50), the pointer goes to
        // (500,350).
        XTranslateCoordinates(connection, window, DefaultRootWindow(connection),
                              attributes.width / 2, attributes.height / 2, &x, &y, &child);
        XTestFakeMotionEvent(connection, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(connection, 1, True, CurrentTime);
        XTestFakeButtonEvent(connection, 1, False, CurrentTime);
        const KeyCode key = XKeysymToKeycode(connection, XK_a);
        XTestFakeKeyEvent(connection, key, True, CurrentTime);
        XTestFakeKeyEvent(connection, key, False, CurrentTime);
        XSync(connection, False);
        done = true;
    }
    XCloseDisplay(connection);
    return done;
}

bool DisplayBrowsers::Open(const std::string& display, std::string* error) {
    m_windows = platform::OpenDesktopWindows(display, error);
    return m_windows != nullptr;
}

// Lists the display afresh on every call, so callers polling in a loop see windows appear and
// close; a failed listing yields an empty vector.
std::vector<BrowserWindow> DisplayBrowsers::Windows() {
    std::vector<platform::DesktopWindow> desktop;
    std::vector<BrowserWindow> windows;
    if (!m_windows || !m_windows->ListWindows(desktop, nullptr))
        return windows;
    for (const auto& window : desktop)
        if (auto browser = ClassifyBrowserWindow(window))
            windows.push_back(*browser);
    return windows;
}

int DisplayBrowsers::CountShowing(const std::string& pageTitle) {
    int count = 0;
    for (const auto& window : Windows())
        count += window.pageTitle == pageTitle ? 1 : 0;
    return count;
}

// Returns the first match in listing order; 0 means none because no X window has that id.
std::uint64_t DisplayBrowsers::WindowShowing(const std::string& pageTitle) {
    for (const auto& window : Windows())
        if (window.pageTitle == pageTitle)
            return window.window.id;
    return 0;
}

std::vector<BrowserWindow> DisplayBrowsers::WindowsWithAddresses() {
    auto windows = Windows();
    m_firefox.ReadAddresses(windows, {});
    m_chromium.ReadAddresses(windows, {});
    return windows;
}

// The log callback appends to a local vector, so SetLog({}, false) removes it before the vector
// dies. At least one pass always runs, and done is checked after each pass before the limit, so a
// condition met on the last pass still counts.
PassesRun RunPassesUntil(TBrowserCheckThread& checker, const std::function<bool()>& done,
                         std::chrono::milliseconds limit, std::chrono::milliseconds pace,
                         bool verbose) {
    std::vector<std::string> lines;
    checker.SetLog([&](const std::string& line) { lines.push_back(line); }, verbose);
    PassesRun run;
    const auto end = std::chrono::steady_clock::now() + limit;
    // Pass starts follow a grid from the first pass rather than pace after each one. With pace 500
    // ms, a pass lasting 700 ms leaves the 500 ms slot behind, so the next pass starts at once and
    // the one after waits for 1000 ms.
    for (auto next = std::chrono::steady_clock::now();; next += pace) {
        std::this_thread::sleep_until(next);
        checker.RunPass(false);
        run.done = done();
        if (run.done || std::chrono::steady_clock::now() >= end)
            break;
    }
    checker.SetLog({}, false);
    for (const auto& line : lines)
        run.log += line + "\n";
    return run;
}

BrowserProcess::~BrowserProcess() {
    Stop();
}

// A pid of 0 or less means nothing was started. A negative pid in kill addresses the process group
// whose id is the browser's pid. The group gets SIGTERM and up to 10 s to exit, then SIGKILL if
// needed and a second wait of up to 10 s.
void BrowserProcess::Stop() {
    const pid_t group = m_process.Pid();
    if (group <= 0)
        return;
    // The browser and the helpers it started share its process group; the
    // helpers may outlive a browser that ended by itself (its last window
    // closed).
    if (m_process.Running()) {
        kill(-group, SIGTERM);
        if (!m_process.WaitForExit(std::chrono::seconds(10)))
            kill(-group, SIGKILL);
        m_process.WaitForExit(std::chrono::seconds(10));
    }
    // Signal 0 only probes: kill fails once no process is left in the group. This wait also covers
    // helpers still running after the browser ended by itself, when the block above was skipped.
    WaitUntil([&] { return kill(-group, 0) != 0; }, std::chrono::seconds(5));
    kill(-group, SIGKILL);
    // Crash handlers start their own process groups; they are ours when
    // their command line names our folder.
    if (m_folder.empty())
        return;
    // Scans /proc for live processes whose command line contains the folder path. The walk uses an
    // error_code, so a failing walk ends the scan with what was found instead of throwing. It is
    // called once to pick the processes to kill, then repeatedly until none remain or 10 s pass.
    auto ours = [this] {
        namespace fs = std::filesystem;
        std::vector<pid_t> found;
        std::error_code code;
        for (fs::directory_iterator it("/proc", code), end; !code && it != end;
             it.increment(code)) {
            const auto name = it->path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            // cmdline separates arguments with NUL bytes, so the search matches the folder inside
            // any single argument, such as --user-data-dir=<folder>/profile.
            if (ReadTextFile(it->path() / "cmdline").find(m_folder) != std::string::npos &&
                ProcessAlive(pid))
                found.push_back(pid);
        }
        return found;
    };
    for (const pid_t pid : ours())
        kill(pid, SIGKILL);
    WaitUntil([&] { return ours().empty(); }, std::chrono::seconds(10));
}

// Without RunAs (m_uid still -1) the program starts directly. Otherwise every entry under
// m_folder, then the folder itself, is handed to the account; lchown changes the links themselves,
// not their targets. m_folder must already exist, as both Start methods ensure, because the
// recursive iterator throws otherwise.
bool BrowserProcess::Launch(BackgroundProcess& process, const std::string& program,
                            const std::vector<std::string>& args, const std::string& logFile) {
    namespace fs = std::filesystem;
    if (m_uid < 0)
        return process.Start(program, args, logFile, m_environment);
    // The account must own what the browser writes, and reach it.
    for (const auto& entry : fs::recursive_directory_iterator(m_folder))
        ::lchown(entry.path().c_str(), static_cast<uid_t>(m_uid), static_cast<gid_t>(m_gid));
    ::chown(m_folder.c_str(), static_cast<uid_t>(m_uid), static_cast<gid_t>(m_gid));
    // With RunAs(1000, 1000), Chromium's command becomes setpriv --reuid=1000 --regid=1000
    // --clear-groups -- /usr/bin/chromium followed by its arguments. The -- ends setpriv's own
    // options.
    std::vector<std::string> wrapped = {"--reuid=" + std::to_string(m_uid),
                                        "--regid=" + std::to_string(m_gid), "--clear-groups", "--",
                                        program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return process.Start("/usr/bin/setpriv", wrapped, logFile, m_environment);
}

// Records display and folder for Stop and OpenChromiumWindow, and keeps HOME, config and cache
// under folder/home and the profile in folder/profile. Options from AddChromiumOptions follow the
// fixed ones, and the url comes last if given.
bool BrowserProcess::StartChromium(const std::string& display, const std::string& folder,
                                   const std::string& url, std::string* error) {
    namespace fs = std::filesystem;
    m_display = display;
    m_folder = folder;
    fs::create_directories(fs::path(folder) / "home");
    m_environment = {"DISPLAY=" + display, "HOME=" + (fs::path(folder) / "home").string(),
                     "XDG_CONFIG_HOME=" + (fs::path(folder) / "home/.config").string(),
                     "XDG_CACHE_HOME=" + (fs::path(folder) / "home/.cache").string(),
                     "DBUS_SESSION_BUS_ADDRESS=" + m_sessionBus};
    m_environment.insert(m_environment.end(), m_extraEnvironment.begin(), m_extraEnvironment.end());
    // Only loopback: every other request goes to a proxy that is not there.
    std::vector<std::string> args = {"--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-default-apps",
                                     "--no-default-browser-check",
                                     "--password-store=basic",
                                     "--proxy-server=http://127.0.0.1:9",
                                     "--user-data-dir=" + (fs::path(folder) / "profile").string()};
    args.insert(args.end(), m_chromiumOptions.begin(), m_chromiumOptions.end());
    if (!url.empty()) // an option may name the page instead (--app=URL)
        args.push_back(url);
    if (!Launch(m_process, m_chromiumProgram, args, (fs::path(folder) / "chromium.log").string())) {
        if (error)
            *error = "cannot start chromium";
        return false;
    }
    return true;
}

// Runs a second chromium on the same --user-data-dir through Launch, so the same account and
// environment apply. Success needs the opener to exit with status 0 within 30 s; the new window
// itself is not waited for here.
bool BrowserProcess::OpenChromiumWindow(const std::string& url) {
    namespace fs = std::filesystem;
    std::vector<std::string> args = {"--no-sandbox",
                                     "--user-data-dir=" + (fs::path(m_folder) / "profile").string(),
                                     "--new-window", url};
    BackgroundProcess opener;
    if (!Launch(opener, "/usr/bin/chromium", args, (fs::path(m_folder) / "opener.log").string()))
        return false;
    int status = -1;
    return opener.WaitForExit(std::chrono::seconds(30), &status) && status == 0;
}

// Writes the prefs file, builds the environment, then launches with that profile. The prefs turn
// off first-run pages, reporting, updates and safe-browsing, and route HTTP and HTTPS to the same
// proxy address as Chromium's except for 127.0.0.1. extraPrefs are appended as given, so they must
// be whole user_pref lines.
bool BrowserProcess::StartFirefox(const std::string& display, const std::string& folder,
                                  const std::string& url, std::string* error,
                                  const std::string& extraPrefs) {
    namespace fs = std::filesystem;
    m_display = display;
    m_folder = folder;
    const auto profile = fs::path(folder) / "profile";
    fs::create_directories(profile);
    fs::create_directories(fs::path(folder) / "home");
    // The stream truncates, so user.js is rewritten on every start, before the browser reads the
    // profile. The 1000 ms session-store interval keeps the session file close to the open
    // windows.
    std::ofstream(profile / "user.js")
        << "user_pref(\"browser.sessionstore.interval\", 1000);\n"
        << "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
        << "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
        << "user_pref(\"datareporting.healthreport.uploadEnabled\", false);\n"
        << "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
        << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
        << "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
        << "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
        << "user_pref(\"app.update.enabled\", false);\n"
        << "user_pref(\"extensions.update.enabled\", false);\n"
        << "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
        << "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
        << "user_pref(\"network.captive-portal-service.enabled\", false);\n"
        << "user_pref(\"network.connectivity-service.enabled\", false);\n"
        << "user_pref(\"network.proxy.type\", 1);\n"
        << "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
        << "user_pref(\"network.proxy.http_port\", 9);\n"
        << "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
        << "user_pref(\"network.proxy.ssl_port\", 9);\n"
        << "user_pref(\"network.proxy.no_proxies_on\", \"127.0.0.1\");\n"
        << extraPrefs;
    m_environment = {"DISPLAY=" + display,
                     "HOME=" + (fs::path(folder) / "home").string(),
                     "XDG_CONFIG_HOME=" + (fs::path(folder) / "home/.config").string(),
                     "XDG_CACHE_HOME=" + (fs::path(folder) / "home/.cache").string(),
                     "DBUS_SESSION_BUS_ADDRESS=" + m_sessionBus,
                     "MOZ_CRASHREPORTER_DISABLE=1"};
    m_environment.insert(m_environment.end(), m_extraEnvironment.begin(), m_extraEnvironment.end());
    std::vector<std::string> args = {"-profile", profile.string(), "-no-remote", "-new-instance"};
    args.insert(args.end(), m_firefoxOptions.begin(), m_firefoxOptions.end());
    args.push_back(url);
    if (!Launch(m_process, "/usr/bin/firefox-esr", args,
                (fs::path(folder) / "firefox.log").string())) {
        if (error)
            *error = "cannot start firefox-esr";
        return false;
    }
    return true;
}

AccessibilitySession::~AccessibilitySession() {
    Stop();
}

// Order matters: the bus must be up before the launcher, whose environment names it, and the
// launcher must own org.a11y.Bus before SetEnabled can reach it. Every failure path calls Stop, so
// a half-started session leaves nothing running. The run folder is made owner-only, as
// XDG_RUNTIME_DIR requires.
bool AccessibilitySession::Start(const std::string& display, const std::string& folder,
                                 bool enabled, std::string* error) {
    namespace fs = std::filesystem;
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        Stop();
        return false;
    };
    const fs::path root(folder);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (!m_bus.Start(folder, error)) {
        Stop();
        return false;
    }
    const std::vector<std::string> environment = {
        "DBUS_SESSION_BUS_ADDRESS=" + m_bus.Address(), "DISPLAY=" + display,
        "HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
        "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
        // The status lives in the launcher itself, not in the user's settings.
        "GSETTINGS_BACKEND=memory"};
    if (!m_launcher.Start("/usr/libexec/at-spi-bus-launcher", {}, (root / "launcher.log").string(),
                          environment))
        return fail("cannot start at-spi-bus-launcher");
    if (!WaitUntil([&] { return m_bus.HasOwner("org.a11y.Bus"); }))
        return fail("the accessibility bus launcher did not come up");
    return SetEnabled(enabled, error);
}

// Sends Properties.Set for IsEnabled of org.a11y.Status on /org/a11y/bus, with typed arguments:
// enabled true gives variant:boolean:true. An empty result counts as failure.
bool AccessibilitySession::SetEnabled(bool enabled, std::string* error) {
    const auto done =
        m_bus.Send({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                    "string:org.a11y.Status", "string:IsEnabled",
                    std::string("variant:boolean:") + (enabled ? "true" : "false")});
    if (!done && error)
        *error = "cannot set the accessibility status";
    return done.has_value();
}

// m_stopped makes this run at most once, so the destructor after Stop or a failed Start does
// nothing. The launcher is stopped, its group gets SIGTERM, up to 5 s to empty, then SIGKILL. The
// bus goes last, since the launcher's processes were given its address.
void AccessibilitySession::Stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    // The launcher's accessibility bus and the registry it starts share the
    // launcher's process group.
    const pid_t group = m_launcher.Pid();
    if (group > 0) {
        if (m_launcher.Running())
            m_launcher.Stop();
        kill(-group, SIGTERM);
        WaitUntil([&] { return kill(-group, 0) != 0; }, std::chrono::seconds(5));
        kill(-group, SIGKILL);
    }
    m_bus.Stop();
}

} // namespace horalis::test
