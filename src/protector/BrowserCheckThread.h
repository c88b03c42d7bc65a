#pragma once

#include "clockcheck/ClockCheck.h"
#include "core/SiteMatcher.h"
#include "core/TimeTemplate.h"
#include "platform/DesktopWindows.h"
#include "platform/SystemClock.h"
#include "protector/AddressReader.h"
#include "protector/BlockNotice.h"
#include "protector/BlockWarning.h"
#include "protector/BrowserEngine.h"
#include "protector/WebViewFinder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace horalis {

// The Protector's worker: one evaluation pass each time the loop wakes it,
// then it waits again (suspended), so a slow pass delays the next one
// instead of overlapping it. A pass takes the template's window of today:
// in an allowed moment it checks the clock (every 60 passes, or at once
// after a foreign time change) and warns of a block about to begin; for a
// restrictive template, or in a blocked moment, it reads the addresses the
// browsers show and closes each window whose address the template blocks.
class TBrowserCheckThread {
public:
    using Log = std::function<void(const std::string&)>;
    // Asks someone who may set the clock (the agent service) to run the
    // clock check instead; true when the request was taken.
    using ClockCheckRequest = std::function<bool()>;

    // `windows` may be null (no desktop to check); `clockCheck` may be null
    // (no clock check). Created suspended: Start() makes the thread.
    TBrowserCheckThread(platform::ISystemClock& clock,
                        std::unique_ptr<platform::IDesktopWindows> windows,
                        std::unique_ptr<ClockCheck> clockCheck,
                        ClockCheckRequest clockCheckRequest = {});
    ~TBrowserCheckThread();
    TBrowserCheckThread(const TBrowserCheckThread&) = delete;
    TBrowserCheckThread& operator=(const TBrowserCheckThread&) = delete;

    // Before Start(), and afterwards only while Suspended(): passes read the
    // template without a lock.
    void AssignTemplate(const TTimeTemplate& source);
    // Warns the user ahead of blocks (null: never). Before Start().
    void SetBlockWarning(std::unique_ptr<BlockWarning> warning) {
        m_blockWarning = std::move(warning);
    }
    // Where messages go (null: nowhere); verbose ones only with `verbose`.
    void SetLog(Log log, bool verbose);
    // Replaces the readers; by default the live accessibility route (when
    // the session has it on), the Firefox and Chromium session files, then
    // the window titles.
    void SetReaders(std::vector<std::unique_ptr<IAddressReader>> readers);
    // How long a window may stay pending before its title decides.
    void SetPendingLimit(std::chrono::milliseconds limit) { m_pendingLimit = limit; }
    // Tells the user of each window closed (null: nobody). Before Start().
    void SetBlockNotice(std::unique_ptr<BlockNotice> notice) { m_blockNotice = std::move(notice); }
    // What happens to windows whose address cannot be read (by default their
    // titles are matched). Before Start().
    void SetUnknownBrowsers(UnknownBrowserPolicy policy) { m_unknownBrowsers = policy; }
    // How long a window of a browser with readers may be read by its title
    // alone before its address counts as unreadable: long enough for a new
    // window to reach its session file. Before Start().
    void SetUnreadableAfter(std::chrono::milliseconds limit) { m_unreadableAfter = limit; }
    // Replaces how programs' engines are learnt (for tests). Before Start().
    void SetEngines(BrowserEngines engines) { m_engines = std::move(engines); }
    // Replaces how programs that show web documents are found (for tests).
    // Before Start().
    void SetWebViews(WebViewFinder webViews) { m_webViews = std::move(webViews); }

    // Thread control, from the loop's thread.
    void Start();
    bool Suspended() const;
    // Runs one pass; only while suspended. A time change handed in stays
    // pending, pass after pass, until a clock check (or a request to the agent
    // service) has run for it: passes in blocked moments check no clock.
    void Resume(bool timeChanged);
    // Ends the thread after the pass under way; waits for it.
    void Terminate();
    bool Terminated() const { return m_terminate; }

    // Raised while the clock is being set for us and until the loop has seen
    // the resulting time change.
    std::atomic<bool>& ClockBeingSet() { return m_clockBeingSet; }

    // One pass on the caller's thread (what the thread runs when woken).
    // True when it checked the clock or asked the agent service to, which
    // settles a time change.
    bool RunPass(bool timeChanged);
    // The browser part of a pass.
    void CheckBrowserAddresses(bool momentAllowed);
    // Passes run so far, for the loop's tests.
    int PassCount() const { return m_passCount; }
    // The folders of the session files the last pass read; only while
    // suspended. A browser writing there may show something new.
    std::vector<std::string> SessionFolders() const;

private:
    void ThreadMain();
    void LogLine(const std::string& line) const;
    void Verbose(const std::string& line) const;
    bool CheckClock(bool timeChanged);
    bool MomentAllowed() const;
    bool AllowedAt(const platform::LocalMoment& moment) const;
    void CheckFamily(std::vector<BrowserWindow*>& windows, BrowserFamily family,
                     bool momentAllowed);
    // Whether `window` is to close; logs the reason as `indent` + `name` ...
    bool Decide(const BrowserWindow& window, bool momentAllowed, const std::string& indent,
                const std::string& name);
    // Whether the template blocks any site at this moment.
    bool BlocksAnything(bool momentAllowed) const;
    void MarkUnreadable(std::vector<BrowserWindow>& windows);
    void Close(const BrowserWindow& window);
    void TellClosed();

    platform::ISystemClock& m_clock;
    std::unique_ptr<platform::IDesktopWindows> m_windows;
    std::unique_ptr<ClockCheck> m_clockCheck;
    ClockCheckRequest m_clockCheckRequest;
    std::unique_ptr<BlockWarning> m_blockWarning;
    std::unique_ptr<BlockNotice> m_blockNotice;
    std::vector<std::unique_ptr<IAddressReader>> m_readers;
    std::chrono::milliseconds m_pendingLimit{30000};
    UnknownBrowserPolicy m_unknownBrowsers = UnknownBrowserPolicy::Check;
    std::chrono::milliseconds m_unreadableAfter{60000};

    // Written before Start() and while suspended; read by passes.
    TTimeTemplate m_template;
    TSiteMatcher m_sites;
    Log m_log;
    bool m_verbose = false;

    // Owned by the worker thread.
    BrowserEngines m_engines;
    WebViewFinder m_webViews;
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> m_pendingSince;
    // Since when each window has been read by its title alone.
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> m_titleOnlySince;
    // Sites of the windows closed in this pass, to tell the user of.
    std::vector<std::string> m_closedSites;
    // Windows asked to close in an earlier pass (and still open then).
    std::map<std::uint64_t, int> m_closeAsked;
    std::chrono::steady_clock::time_point m_requestedAt{};
    bool m_requested = false;
    bool m_noDesktopLogged = false;

    std::atomic<bool> m_clockBeingSet{false};
    std::atomic<int> m_passCount{0};
    std::atomic<bool> m_terminate{false};

    mutable std::mutex m_mutex; // guards the three below
    std::condition_variable m_wake;
    bool m_suspended = true;
    bool m_timeChanged = false; // pending until a pass settles it
    std::thread m_thread;
};

} // namespace horalis
