// How soon the Protector's real loop (TProtectForm with the Windows desktop's
// windows and win event hooks) closes a test window of a "browser" that
// shows a blocked page, under Wine:
//  - "timer": passes on the 5-second timer only (the loop's window events
//    are dropped), as before window events;
//  - "events": the same loop with the session's window events.
// The window is horalis_test_window.exe copied as chrome.exe, of class
// Chrome_WidgetWin_1, blocked by its title ("Alpha Page Title - Google
// Chrome", site pattern "alpha"), in two ways:
//  - "new window": made with the blocked title; the time runs from its
//    "READY" line (written right after it is shown) to the moment its handle
//    is no window any more;
//  - "title change": made with an allowed title, which this program changes
//    to the blocked one 4 s or more later (past the passes that follow its
//    creation); the time runs from the change. Wine reports windows made by
//    other programs but not their name changes, so here the timer decides
//    in both ways; real Windows reports both.
// Runs are spaced so that the timer's phase spreads over its whole period.
// Measured under Wine on Xvfb (2 shared cores, busy; ms, 12 runs each):
//   new window    timer   median 5445  p95 6901  min 2790  max 6901
//   new window    events  median 2011  p95 2189  min 2009  max 2189
//   title change  timer   median 4214  p95 6843  min 2088  max 6843
//   title change  events  median 4104  p95 6907  min 2099  max 6907
// With events the window goes at the pass 2 s after its creation, not at the
// first ones (0-1 s), and with the timer alone often a pass later than the
// first that sees it: a pass within about 2 s of a window's appearance does
// not close it here.
// Run (from the Windows build's bin folder, beside horalis_test_window.exe):
//   source scripts/wine-env BUILD; wine BUILD/bin/windows_closing_bench.exe [runs]
#include "core/TimeTemplate.h"
#include "platform/DesktopEvents.h"
#include "platform/DesktopWindows.h"
#include "platform/Platform.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsCommandLine.h"
#include "protector/BrowserCheckThread.h"
#include "protector/ProtectForm.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace horalis;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const char* const BlockedTitle = "Alpha Page Title - Google Chrome";
const char* const AllowedTitle = "Beta Page Title - Google Chrome";

void Report(const std::string& what, std::vector<double> values, int missed) {
    if (values.empty()) {
        std::printf("%-44s no closes (%d missed)\n", what.c_str(), missed);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-44s n=%3zu  median %6.0f  p95 %6.0f  min %6.0f  max %6.0f ms  (%d missed)\n",
                what.c_str(), values.size(), values[values.size() / 2],
                values[std::min(values.size() - 1, values.size() * 95 / 100)], values.front(),
                values.back(), missed);
}

fs::path OwnFolder() {
    wchar_t own[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
    return fs::path(std::wstring(own, length)).parent_path();
}

// The loop's events, its window events dropped when asked (the timer alone
// then drives the passes); SessionEnding once Stop is called.
class ChosenEvents final : public platform::IDesktopEvents {
public:
    ChosenEvents(std::unique_ptr<platform::IDesktopEvents> events, bool windowEvents)
        : m_events(std::move(events)), m_windowEvents(windowEvents) {}
    std::vector<platform::DesktopEvent> Wait(milliseconds timeout) override {
        auto got = m_events->Wait(timeout);
        if (!m_windowEvents)
            got.erase(std::remove(got.begin(), got.end(), platform::DesktopEvent::WindowsChanged),
                      got.end());
        if (m_stop)
            got.push_back(platform::DesktopEvent::SessionEnding);
        return got;
    }
    void Wake() override { m_events->Wake(); }
    void Stop() {
        m_stop = true;
        Wake();
    }

private:
    std::unique_ptr<platform::IDesktopEvents> m_events;
    const bool m_windowEvents;
    std::atomic<bool> m_stop{false};
};

// The Protector's loop on its own thread (which owns its event window and
// hooks, as Windows wants), blocking "alpha" at all times.
class RunningProtector {
public:
    RunningProtector(const fs::path& outputFolder, bool windowEvents) {
        TTimeTemplate blocking;
        blocking.URLs() = {"alpha"};
        for (int day = 0; day < TTimeTemplate::DayCount; ++day)
            for (int segment = 0; segment < blocking.Days(day)->SegmentCount(); ++segment)
                blocking.Days(day)->SetAllowed(segment, false);
        blocking.SaveToFile((outputFolder / "Template.hrl").string());
        auto ready = m_opened.get_future();
        m_thread = std::thread([this, outputFolder, windowEvents] {
            std::string error;
            auto events = platform::OpenDesktopEvents("", &error);
            if (!events) {
                std::fprintf(stderr, "cannot watch the session: %s\n", error.c_str());
                m_opened.set_value(false);
                return;
            }
            auto chosen = std::make_unique<ChosenEvents>(std::move(events), windowEvents);
            m_events = chosen.get();
            auto checker = std::make_unique<TBrowserCheckThread>(
                platform::Platform().SystemClock(), platform::OpenDesktopWindows("", &error),
                nullptr);
            ProtectorOptions options;
            options.outputFolder = outputFolder.string();
            TProtectForm form(options, std::move(chosen), std::move(checker));
            m_opened.set_value(true);
            form.Run();
        });
        m_running = ready.get();
    }
    ~RunningProtector() {
        if (m_running)
            m_events->Stop();
        m_thread.join();
    }
    bool Running() const { return m_running; }

private:
    std::promise<bool> m_opened;
    std::thread m_thread;
    ChosenEvents* m_events = nullptr;
    bool m_running = false;
};

// One test window in a process of its own, ended at the end at the latest.
class BrowserWindow {
public:
    ~BrowserWindow() {
        if (m_process == nullptr)
            return;
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, 10000);
        }
        CloseHandle(m_process);
    }
    // Starts it and waits for its READY line: the moment it was shown.
    bool Start(const fs::path& program, const std::string& title, const fs::path& outFile) {
        std::wstring commandLine;
        const std::vector<std::wstring> args = {L"--window",
                                                L"--class",
                                                L"Chrome_WidgetWin_1",
                                                L"--title",
                                                platform::Widen(title),
                                                L"--out",
                                                outFile.wstring()};
        if (!platform::WindowsCommandLine::Build(program.wstring(), args, commandLine))
            return false;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            0, nullptr, nullptr, &startup, &started))
            return false;
        CloseHandle(started.hThread);
        m_process = started.hProcess;
        const auto limit = steady_clock::now() + seconds(30);
        while (steady_clock::now() < limit) {
            std::ifstream in(outFile);
            std::string word;
            if (in >> word && word == "READY") {
                m_shown = steady_clock::now();
                std::uintptr_t id = 0;
                in >> id;
                m_window = reinterpret_cast<HWND>(id);
                return m_window != nullptr;
            }
            if (WaitForSingleObject(m_process, 1) != WAIT_TIMEOUT)
                return false;
        }
        return false;
    }
    // Gives the window the blocked title: the moment it shows the page.
    bool ShowBlocked() {
        const bool set = SetWindowTextW(m_window, platform::Widen(BlockedTitle).c_str());
        m_shown = steady_clock::now();
        return set;
    }
    // How long after it showed the page the window went (ms); -1 when it
    // stayed for `limit`.
    double ShownToGone(milliseconds limit) {
        const auto end = m_shown + limit;
        while (IsWindow(m_window)) {
            if (steady_clock::now() > end)
                return -1;
            Sleep(1);
        }
        return duration<double, std::milli>(steady_clock::now() - m_shown).count();
    }

private:
    HANDLE m_process = nullptr;
    HWND m_window = nullptr;
    steady_clock::time_point m_shown;
};

void Measure(bool windowEvents, bool titleChange, int runs, const fs::path& folder,
             const fs::path& program) {
    const std::string way = std::string(titleChange ? "title change" : "new window") + ", " +
                            (windowEvents ? "events" : "timer");
    const fs::path where = folder / ((titleChange ? "title-" : "new-") +
                                     std::string(windowEvents ? "events" : "timer"));
    fs::create_directories(where);
    RunningProtector protector(where, windowEvents);
    if (!protector.Running())
        return;
    std::vector<double> delays;
    int missed = 0;
    for (int run = 0; run < runs; ++run) {
        // The timer's phase spread over its whole period between runs.
        const auto pause = milliseconds(1000 + 1373 * run % 5000);
        BrowserWindow window;
        const fs::path out = where / ("w" + std::to_string(run) + ".txt");
        bool shown = false;
        if (titleChange) {
            shown = window.Start(program, AllowedTitle, out);
            // Past the passes that follow its creation.
            std::this_thread::sleep_for(seconds(4) + pause);
            shown = shown && window.ShowBlocked();
        } else {
            std::this_thread::sleep_for(pause);
            shown = window.Start(program, BlockedTitle, out);
        }
        const double delay = shown ? window.ShownToGone(seconds(30)) : -1;
        if (delay < 0) {
            ++missed;
            std::printf("  %s run %2d: %s\n", way.c_str(), run + 1,
                        shown ? "not closed in 30 s" : "could not be shown");
            continue;
        }
        delays.push_back(delay);
        std::printf("  %s run %2d: gone %6.0f ms after it showed\n", way.c_str(), run + 1, delay);
    }
    Report(way + ": shown -> gone", delays, missed);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const fs::path folder = fs::temp_directory_path() /
                            ("horalis-closing-bench-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder / "Local");
    fs::create_directories(folder / "Roaming");
    // No browser profiles: the titles decide.
    SetEnvironmentVariableW(L"LOCALAPPDATA", (folder / "Local").wstring().c_str());
    SetEnvironmentVariableW(L"APPDATA", (folder / "Roaming").wstring().c_str());
    const fs::path program = folder / "chrome.exe";
    std::error_code code;
    fs::copy_file(OwnFolder() / "horalis_test_window.exe", program, code);
    if (code) {
        std::fprintf(stderr, "cannot copy horalis_test_window.exe: %s\n", code.message().c_str());
        return 1;
    }
    for (const bool titleChange : {false, true})
        for (const bool windowEvents : {false, true})
            Measure(windowEvents, titleChange, runs, folder, program);
    fs::remove_all(folder, code);
    return 0;
}
