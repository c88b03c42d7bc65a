// The Protector with real browsers on a virtual display:
//  1. wall and CPU time of one pass over 2 browsers with 10 windows, with the
//     session files read once and cached (warm) and read anew (cold);
//  2. the time from the moment a segment turns blocked to the closing of the
//     window that shows a listed page, with the real loop and its 5-second
//     timer.
// With --accessibility the session has accessibility on and the browsers
// expose their pages on its bus, so passes read the addresses live.
// Run: build/bin/protector_bench [runs] [--accessibility]
//      (needs Xvfb, chromium, firefox-esr; dbus-daemon and at-spi2-core for the
//      accessibility run)
#include "platform/DesktopEvents.h"
#include "platform/DesktopWindows.h"
#include "protector/BrowserCheckThread.h"
#include "protector/BrowserTestSupport.h"
#include "protector/ChromiumSessionReader.h"
#include "protector/FirefoxSessionReader.h"
#include "protector/ProtectForm.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <numeric>
#include <pthread.h>
#include <string>
#include <unistd.h>

using namespace horalis;
using namespace std::chrono;

namespace {

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void Report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    std::printf("%-34s n=%3zu  median %8.3f  p95 %8.3f  max %8.3f  mean %8.3f ms\n", what,
                values.size(), values[values.size() / 2], values[values.size() * 95 / 100],
                values.back(), mean);
}

// Allowed (segment 0) until the switch, blocked (segment 1) after it.
class SwitchingClock final : public platform::ISystemClock {
public:
    system_clock::time_point Now() const override { return system_clock::now(); }
    platform::LocalMoment ToLocal(system_clock::time_point) const override {
        platform::LocalMoment moment;
        moment.weekday = 0;
        moment.timeOfDay = steady_clock::now() >= m_switchAt.load() ? minutes(30) : minutes(0);
        moment.text = "bench";
        return moment;
    }
    bool MaySetTime() const override { return false; }
    bool AdjustTime(nanoseconds, std::string*) override { return false; }
    void SwitchAt(steady_clock::time_point at) { m_switchAt = at; }

private:
    std::atomic<steady_clock::time_point> m_switchAt{steady_clock::time_point::max()};
};

std::vector<BrowserWindow> Browsers(platform::IDesktopWindows& desktop) {
    std::vector<platform::DesktopWindow> windows;
    std::vector<BrowserWindow> browsers;
    desktop.ListWindows(windows, nullptr);
    for (const auto& window : windows)
        if (auto browser = ClassifyBrowserWindow(window))
            browsers.push_back(*browser);
    return browsers;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool accessibility = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--accessibility")
            accessibility = true;
        else
            runs = std::atoi(argv[i]);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before any thread: the loop takes the session's signals (as HoraCli /P does).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    test::TempFolder folder("horalis-bench");
    test::VirtualDisplay display;
    std::string error;
    if (!display.Start(folder.File("xvfb"), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::map<std::string, std::string> pages;
    std::string opener = "<html><head><title>Opener</title><script>";
    for (int i = 0; i < 10; ++i) {
        pages["/page" + std::to_string(i) + ".html"] =
            "<html><head><title>Page " + std::to_string(i) + "</title></head><body>x</body></html>";
        if (i >= 6)
            opener += "window.open('/page" + std::to_string(i) +
                      ".html', '_blank', 'width=" + std::to_string(600 + 20 * i) + ",height=400');";
    }
    opener += "</script></head><body>opener</body></html>";
    pages["/opener.html"] = opener;
    pages["/alpha.html"] =
        "<html><head><title>Alpha Page Title</title></head><body>a</body></html>";
    test::PageServer server(pages);

    test::BrowserProcess chromium;
    test::BrowserProcess firefox;
    test::AccessibilitySession session;
    if (accessibility) {
        if (!session.Start(display.Name(), folder.File("session"), true, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // The checker's accessibility reader finds the bus as the Protector would.
        setenv("DBUS_SESSION_BUS_ADDRESS", session.Address().c_str(), 1);
        chromium.UseSessionBus(session.Address());
        chromium.AddChromiumOptions({"--force-renderer-accessibility"});
        firefox.UseSessionBus(session.Address(), {"GNOME_ACCESSIBILITY=1"});
    }
    if (!chromium.StartChromium(display.Name(), folder.File("chromium"), server.Url("/page0.html"),
                                &error) ||
        !firefox.StartFirefox(display.Name(), folder.File("firefox"), server.Url("/opener.html"),
                              &error, "user_pref(\"dom.disable_open_during_load\", false);\n")) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto desktop = platform::OpenDesktopWindows(display.Name(), &error);
    test::WaitUntil([&] { return !Browsers(*desktop).empty(); }, seconds(90));
    for (int i = 1; i < 5; ++i)
        chromium.OpenChromiumWindow(server.Url("/page" + std::to_string(i) + ".html"));
    test::WaitUntil([&] { return Browsers(*desktop).size() >= 10; }, seconds(90));
    // Until both session files know every window.
    FirefoxSessionReader firefoxReader;
    ChromiumSessionReader chromiumReader;
    test::WaitUntil(
        [&] {
            auto windows = Browsers(*desktop);
            firefoxReader.ReadAddresses(windows, {});
            chromiumReader.ReadAddresses(windows, {});
            return std::count_if(windows.begin(), windows.end(),
                                 [](const BrowserWindow& w) { return w.resolved; }) >= 10;
        },
        seconds(90));
    std::printf("browser windows: %zu%s\n", Browsers(*desktop).size(),
                accessibility ? ", accessibility on" : "");

    // 1. One pass: blocked moment, nothing listed matches, so every window
    //    is read and matched and none is closed.
    TTimeTemplate nothingMatches;
    nothingMatches.URLs() = {"no-such-site\\.example"};
    test::RecordingClock clock;
    {
        TBrowserCheckThread checker(clock, platform::OpenDesktopWindows(display.Name(), &error),
                                    nullptr);
        checker.AssignTemplate(nothingMatches);
        std::vector<double> wall;
        std::vector<double> cpu;
        for (int i = 0; i < 300; ++i) {
            const auto start = steady_clock::now();
            const double cpuStart = ThreadCpuMs();
            checker.RunPass(false);
            cpu.push_back(ThreadCpuMs() - cpuStart);
            wall.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        }
        Report("pass, warm cache: wall", wall);
        Report("pass, warm cache: cpu", cpu);
    }
    {
        std::vector<double> wall;
        std::vector<double> cpu;
        for (int i = 0; i < 100; ++i) {
            TBrowserCheckThread checker(clock, platform::OpenDesktopWindows(display.Name(), &error),
                                        nullptr);
            checker.AssignTemplate(nothingMatches);
            const auto start = steady_clock::now();
            const double cpuStart = ThreadCpuMs();
            checker.RunPass(false);
            cpu.push_back(ThreadCpuMs() - cpuStart);
            wall.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        }
        Report("pass, files read anew: wall", wall);
        Report("pass, files read anew: cpu", cpu);
    }

    // 2. Segment turns blocked -> window closed, with the real loop.
    std::vector<double> delays;
    for (int run = 0; run < runs; ++run) {
        chromium.OpenChromiumWindow(server.Url("/alpha.html"));
        auto alphaOpen = [&] {
            const auto windows = Browsers(*desktop);
            return std::any_of(windows.begin(), windows.end(), [](const BrowserWindow& w) {
                return w.pageTitle == "Alpha Page Title";
            });
        };
        test::WaitUntil(alphaOpen, seconds(60));
        // Let the session file catch up, as it has long before a real switch.
        test::WaitUntil(
            [&] {
                auto windows = Browsers(*desktop);
                chromiumReader.ReadAddresses(windows, {});
                return std::any_of(windows.begin(), windows.end(), [&](const BrowserWindow& w) {
                    return w.address == server.Url("/alpha.html");
                });
            },
            seconds(60));
        TTimeTemplate timeTemplate;
        timeTemplate.URLs() = {"alpha"};
        timeTemplate.Days(0)->SetAllowed(0, true);
        timeTemplate.Days(0)->SetAllowed(1, false);
        SwitchingClock switching;
        TTimeTemplate saved = timeTemplate;
        saved.SaveToFile(folder.File("out/Template.hrl"));
        ProtectorOptions options;
        options.outputFolder = folder.File("out");
        auto events = platform::OpenDesktopEvents(display.Name(), &error);
        auto checker = std::make_unique<TBrowserCheckThread>(
            switching, platform::OpenDesktopWindows(display.Name(), &error), nullptr);
        TProtectForm form(options, std::move(events), std::move(checker));
        // The loop's timer phase is arbitrary relative to the switch.
        const auto switchAt = steady_clock::now() + milliseconds(2000 + 997 * run % 5000);
        switching.SwitchAt(switchAt);
        auto result = std::async(std::launch::async, [&] { return form.Run(); });
        test::WaitUntil([&] { return !alphaOpen(); }, seconds(60));
        const double delay = duration<double, std::milli>(steady_clock::now() - switchAt).count();
        delays.push_back(delay);
        std::printf("run %d: closed %.0f ms after the switch\n", run + 1, delay);
        kill(getpid(), SIGHUP); // ends the loop as a session end would
        result.wait();
    }
    Report("segment blocked -> window closed", delays);
    return 0;
}
