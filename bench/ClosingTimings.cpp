// How soon the Protector's real loop closes a blocked page that a real
// browser shows, on a virtual display:
//  - "timer": passes on the 5-second timer only (the loop hears nothing of
//    the session's windows), as before window events;
//  - "events": the same loop with the session's window events.
// For each browser and way, a blocked page is opened `runs` times in a new
// window from outside (`chromium --new-window URL`, `firefox-esr -profile DIR
// --new-window URL` to the running browser, which takes it over its session
// bus); the time runs from the moment the window's title (_NET_WM_NAME, seen
// by an X client of the bench's own) shows the page to the moment the window
// is gone. The site pattern is "alpha" throughout, without accessibility:
//  - "chromium", "firefox": the blocked page's title holds the pattern too
//    ("Alpha Page Title"), so the title decides as soon as it shows;
//  - "firefox-address": only the address holds it (/alpha-addressN.html,
//    titled "Quiet Page Title"): the window waits for Firefox's session file
//    (browser.sessionstore.interval=1000), which is what that lag costs.
// Then the process's CPU time (the loop, its checker; the bench's own threads
// sleep) over a quiet period, and, for Chromium, over a period in which a
// page changes its title every second.
// Measured (Xvfb, 2 shared cores, Chromium 156, Firefox ESR 153; ms, 12 runs):
//   chromium         timer   median 2451  p95 4805
//   chromium         events  median   90  p95  233
//   firefox          timer   median 2604  p95 4513  min 36    max 4513
//   firefox          events  median  144  p95  351  min 53    max  351
//   firefox-address  timer   median 2648  p95 2939  min 1872  max 2939
//   firefox-address  events  median 2704  p95 2841  min 2035  max 2841 (n=11, 1 missed)
// The Firefox rows were taken with the session-file watch in force in both
// ways (only the window events are off in "timer"): a Firefox window is then
// passed again when its session file is written (~2.2 s), which is why the
// address-only rows are alike and the title row's timer is below 5 s.
// Run: build/bin/closing_bench [runs] [chromium|firefox|firefox-address]
//      [timer|events] [--quiet SECONDS]   (needs Xvfb, dbus-daemon, chromium,
//      firefox-esr; HORALIS_BENCH_LOG=1 prints the loop's lines)
#include "clockcheck/RecordingClock.h"
#include "platform/DesktopEvents.h"
#include "platform/DesktopWindows.h"
#include "protector/BrowserCheckThread.h"
#include "protector/BrowserTestSupport.h"
#include "protector/PrivateSessionBus.h"
#include "protector/ProtectForm.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace horalis;
using namespace std::chrono;

namespace {

// The blocked pages' titles: with the site pattern in them, and without.
const char* const BlockedTitle = "Alpha Page Title";
const char* const QuietTitle = "Quiet Page Title";

void Report(const std::string& what, std::vector<double> values, int missed) {
    if (values.empty()) {
        std::printf("%-40s no closes (%d missed)\n", what.c_str(), missed);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-40s n=%3zu  median %7.0f  p95 %7.0f  min %7.0f  max %7.0f ms  (%d missed)\n",
                what.c_str(), values.size(), values[values.size() / 2],
                values[std::min(values.size() - 1, values.size() * 95 / 100)], values.front(),
                values.back(), missed);
}

double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Sees top-level windows come, show the blocked page in their title, and go.
class WindowWatcher {
public:
    WindowWatcher(const std::string& display, std::string shownTitle)
        : m_shownTitle(std::move(shownTitle)) {
        m_x = XOpenDisplay(display.c_str());
        if (m_x == nullptr)
            return;
        m_root = DefaultRootWindow(m_x);
        m_netWmName = XInternAtom(m_x, "_NET_WM_NAME", False);
        m_utf8 = XInternAtom(m_x, "UTF8_STRING", False);
        XSelectInput(m_x, m_root, SubstructureNotifyMask);
        XFlush(m_x);
        m_thread = std::thread([this] { Loop(); });
    }
    ~WindowWatcher() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_x != nullptr)
            XCloseDisplay(m_x);
    }

    // The next window that shows the blocked page: how long after that it
    // went (ms); -1 when it did not show within `limit`, or did not go.
    double NextShownToGone(milliseconds limit) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, limit, [&] { return m_next < m_order.size(); }))
            return -1;
        const Window window = m_order[m_next++];
        if (!m_changed.wait_for(lock, limit, [&] { return m_gone.count(window) > 0; }))
            return -1;
        return duration<double, std::milli>(m_gone[window] - m_shown[window]).count();
    }

private:
    void Loop() {
        while (!m_stop) {
            pollfd fd{ConnectionNumber(m_x), POLLIN, 0};
            poll(&fd, 1, 100);
            while (XPending(m_x) > 0) {
                XEvent event;
                XNextEvent(m_x, &event);
                const auto now = steady_clock::now();
                if (event.type == CreateNotify) {
                    XSelectInput(m_x, event.xcreatewindow.window, PropertyChangeMask);
                    // A title set before the selection took hold is seen now.
                    XSync(m_x, False);
                    Seen(event.xcreatewindow.window, now);
                } else if (event.type == PropertyNotify && (event.xproperty.atom == m_netWmName ||
                                                            event.xproperty.atom == XA_WM_NAME)) {
                    Seen(event.xproperty.window, now);
                } else if (event.type == UnmapNotify || event.type == DestroyNotify) {
                    const Window window = event.type == UnmapNotify ? event.xunmap.window
                                                                    : event.xdestroywindow.window;
                    std::lock_guard lock(m_mutex);
                    if (m_shown.count(window) > 0 && m_gone.count(window) == 0) {
                        m_gone[window] = now;
                        m_changed.notify_all();
                    }
                }
            }
        }
    }

    void Seen(Window window, steady_clock::time_point now) {
        const std::string title = Title(window);
        std::lock_guard lock(m_mutex);
        if (title.find(m_shownTitle) != std::string::npos && m_shown.count(window) == 0) {
            m_shown[window] = now;
            m_order.push_back(window);
            m_changed.notify_all();
        }
    }

    std::string Title(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_x, window, m_netWmName, 0, 1024, False, m_utf8, &type, &format,
                               &count, &remaining, &data) == Success &&
            data != nullptr && format == 8)
            title.assign(reinterpret_cast<const char*>(data), count);
        if (data != nullptr)
            XFree(data);
        return title;
    }

    const std::string m_shownTitle;
    Display* m_x = nullptr;
    Window m_root = 0;
    Atom m_netWmName = 0;
    Atom m_utf8 = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Window, steady_clock::time_point> m_shown;
    std::map<Window, steady_clock::time_point> m_gone;
    std::vector<Window> m_order;
    std::size_t m_next = 0;
};

// The Protector's loop on its own thread, blocking "alpha" at all times.
class RunningProtector {
public:
    RunningProtector(const std::string& display, const std::string& outputFolder, bool events) {
        TTimeTemplate blocking;
        blocking.URLs() = {"alpha"};
        for (int day = 0; day < TTimeTemplate::DayCount; ++day)
            for (int segment = 0; segment < blocking.Days(day)->SegmentCount(); ++segment)
                blocking.Days(day)->SetAllowed(segment, false);
        blocking.SaveToFile(outputFolder + "/Template.hrl");
        ProtectorOptions options;
        if (std::getenv("HORALIS_BENCH_LOG") != nullptr) { // the loop's lines, to look into a run
            options.debugLevel = 2;
            options.debugLog = [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
            };
        }
        options.outputFolder = outputFolder;
        std::string error;
        // Without a display the loop hears the session's signals and clock
        // only, as before window events.
        auto desktopEvents = platform::OpenDesktopEvents(events ? display : "", &error);
        auto checker = std::make_unique<TBrowserCheckThread>(
            m_clock, platform::OpenDesktopWindows(display, &error), nullptr);
        m_checker = checker.get();
        m_form =
            std::make_unique<TProtectForm>(options, std::move(desktopEvents), std::move(checker));
        m_result = std::async(std::launch::async, [this] { return m_form->Run(); });
    }
    ~RunningProtector() {
        kill(getpid(), SIGHUP); // ends the loop as a session end would
        m_result.wait();
    }
    int Passes() const { return m_checker->PassCount(); }

private:
    test::RecordingClock m_clock;
    TBrowserCheckThread* m_checker = nullptr;
    std::unique_ptr<TProtectForm> m_form;
    std::future<int> m_result;
};

struct Options {
    int runs = 12;
    std::string browser; // "" all
    std::string way;     // "" both
    int quietSeconds = 60;
};

// Firefox's environment as test::BrowserProcess gives it, for the command
// that hands a new window to the running browser.
std::vector<std::string> FirefoxEnvironment(const std::string& display, const std::string& folder,
                                            const std::string& sessionBus) {
    return {"DISPLAY=" + display,
            "HOME=" + folder + "/home",
            "XDG_CONFIG_HOME=" + folder + "/home/.config",
            "XDG_CACHE_HOME=" + folder + "/home/.cache",
            "DBUS_SESSION_BUS_ADDRESS=" + sessionBus,
            "MOZ_CRASHREPORTER_DISABLE=1"};
}

void Measure(const std::string& browserName, bool events, const Options& options,
             test::VirtualDisplay& display, test::PageServer& server, test::TempFolder& folder,
             int session) {
    const std::string way = events ? "events" : "timer";
    const std::string where = folder.File(browserName + "-" + way + std::to_string(session));
    std::filesystem::create_directories(where + "/out");
    const bool chromium = browserName == "chromium";
    const bool addressOnly = browserName == "firefox-address";
    WindowWatcher watcher(display.Name(), addressOnly ? QuietTitle : BlockedTitle);
    RunningProtector protector(display.Name(), where + "/out", events);
    // Firefox takes a new window from another firefox-esr over its session
    // bus; this one starts nothing on demand (no accessibility).
    test::PrivateSessionBus bus;
    test::BrowserProcess browser;
    std::string error;
    // Timer passes need up to the interval; the session file's lag comes on top.
    const int spacing = events && !addressOnly ? 4000 : 9000;
    bool started = false;
    if (chromium) {
        started = browser.StartChromium(display.Name(), where + "/browser",
                                        server.Url("/beta.html"), &error);
    } else if (bus.Start(where + "/bus", &error)) {
        browser.UseSessionBus(bus.Address());
        started = browser.StartFirefox(display.Name(), where + "/browser", server.Url("/beta.html"),
                                       &error);
    }
    if (!started) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
    }
    auto openWindow = [&](int run) {
        const std::string url =
            server.Url((addressOnly ? "/alpha-address" : "/alpha") + std::to_string(run) + ".html");
        if (chromium)
            return browser.OpenChromiumWindow(url);
        const auto result = test::RunProgram(
            "/usr/bin/firefox-esr", {"-profile", where + "/browser/profile", "--new-window", url},
            where + "/out", FirefoxEnvironment(display.Name(), where + "/browser", bus.Address()),
            seconds(30));
        return result.status == 0;
    };
    std::vector<double> delays;
    int missed = 0;
    for (int run = 0; run < options.runs; ++run) {
        if (run == 0)
            test::WaitUntil(
                [&] {
                    test::DisplayBrowsers browsers;
                    return browsers.Open(display.Name(), nullptr) &&
                           browsers.Showing("Beta Page Title");
                },
                seconds(90));
        else // the timer's phase spread over its whole period
            std::this_thread::sleep_for(milliseconds(spacing + 1373 * run % 5000));
        if (!openWindow(run)) {
            std::fprintf(stderr, "  %s %s run %2d: the window could not be opened\n",
                         browserName.c_str(), way.c_str(), run + 1);
            ++missed;
            continue;
        }
        const double delay = watcher.NextShownToGone(seconds(60));
        if (delay < 0) {
            ++missed;
            continue;
        }
        delays.push_back(delay);
        std::printf("  %s %s run %2d: gone %6.0f ms after it showed\n", browserName.c_str(),
                    way.c_str(), run + 1, delay);
    }
    Report(browserName + ", " + way + ": shown -> gone", delays, missed);

    // Quiet: the browser shows allowed pages only.
    std::this_thread::sleep_for(seconds(5));
    auto cpuOver = [&](const std::string& what) {
        const int passes = protector.Passes();
        const double start = ProcessCpuMs();
        std::this_thread::sleep_for(seconds(options.quietSeconds));
        const double used = ProcessCpuMs() - start;
        std::printf("%-40s %6.1f ms CPU in %d s = %.3f%% of a core, %d passes\n",
                    (browserName + ", " + way + ": " + what).c_str(), used, options.quietSeconds,
                    used / (options.quietSeconds * 10.0), protector.Passes() - passes);
    };
    cpuOver("quiet");
    if (chromium) {
        browser.OpenChromiumWindow(server.Url("/ticking.html"));
        std::this_thread::sleep_for(seconds(5));
        cpuOver("title ticking each second");
    }
    browser.Stop();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet" && i + 1 < argc)
            options.quietSeconds = std::atoi(argv[++i]);
        else if (arg == "chromium" || arg == "firefox" || arg == "firefox-address")
            options.browser = arg;
        else if (arg == "timer" || arg == "events")
            options.way = arg;
        else
            options.runs = std::atoi(arg.c_str());
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before any thread: the loop takes the session's signals (as HoraCli /P does).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    unsetenv("DISPLAY");
    test::TempFolder folder("horalis-closing-bench");
    test::VirtualDisplay display;
    std::string error;
    if (!display.Start(folder.File("xvfb"), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::map<std::string, std::string> pages;
    pages["/beta.html"] = "<html><head><title>Beta Page Title</title></head><body>b</body></html>";
    pages["/ticking.html"] = "<html><head><title>Tick 0</title><script>let n = 0; "
                             "setInterval(() => { document.title = 'Tick ' + (++n); }, 1000);"
                             "</script></head><body>t</body></html>";
    for (int i = 0; i < std::max(options.runs, 1); ++i)
        pages["/alpha" + std::to_string(i) + ".html"] = std::string("<html><head><title>") +
                                                        BlockedTitle +
                                                        "</title></head><body>a</body></html>";
    for (int i = 0; i < std::max(options.runs, 1); ++i)
        pages["/alpha-address" + std::to_string(i) + ".html"] =
            std::string("<html><head><title>") + QuietTitle +
            "</title></head><body>q</body></html>";
    test::PageServer server(pages);
    int session = 0;
    for (const std::string browserName : {"chromium", "firefox", "firefox-address"}) {
        if (!options.browser.empty() && options.browser != browserName)
            continue;
        for (const bool events : {false, true})
            if (options.way.empty() || options.way == (events ? "events" : "timer"))
                Measure(browserName, events, options, display, server, folder, ++session);
    }
    return 0;
}
