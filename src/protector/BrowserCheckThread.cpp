/*
 * Runs the Protector's checks on a worker thread that Resume wakes for exactly one RunPass before
 * it suspends again; m_mutex guards the suspended and pending-time-change flags, and the atomics
 * let the loop read termination, pass count and clock-being-set without the lock. A pass checks
 * the clock only in allowed moments, then looks at the coming block, then, when the template may
 * block something, lists the desktop's windows. It classifies those windows as browsers, has each
 * reader fill in their addresses, and marks title-only windows unreadable after a while. It then
 * decides per browser family which windows to close, and finally tells the user of the sites
 * closed in this pass.
 */
#include "protector/BrowserCheckThread.h"

#include "protector/AtspiAddressReader.h"
#include "protector/ChromiumSessionReader.h"
#include "protector/FirefoxSessionReader.h"
#include "protector/SessionFileReader.h"
#include "protector/TitleAddressReader.h"

#include <algorithm>

namespace horalis {
namespace {

// A time change the agent causes for us must come within this time to be
// taken for ours.
constexpr auto RequestedChangeWindow = std::chrono::seconds(30);

} // namespace

TBrowserCheckThread::TBrowserCheckThread(platform::ISystemClock& clock,
                                         std::unique_ptr<platform::IDesktopWindows> windows,
                                         std::unique_ptr<ClockCheck> clockCheck,
                                         ClockCheckRequest clockCheckRequest)
    : m_clock(clock), m_windows(std::move(windows)), m_clockCheck(std::move(clockCheck)),
      m_clockCheckRequest(std::move(clockCheckRequest)) {
    // Every pass calls these readers in this order on the same list of windows; a window left
    // pending past m_pendingLimit is given up to whichever reader comes next.
    m_readers.push_back(std::make_unique<AtspiAddressReader>());
    m_readers.push_back(std::make_unique<FirefoxSessionReader>());
    m_readers.push_back(std::make_unique<ChromiumSessionReader>());
    m_readers.push_back(std::make_unique<TitleAddressReader>());
}

TBrowserCheckThread::~TBrowserCheckThread() {
    Terminate();
}

void TBrowserCheckThread::AssignTemplate(const TTimeTemplate& source) {
    m_template.Assign(source);
    // The matcher is rebuilt from the template just assigned, so m_sites and m_template always
    // describe the same template; passes read both without a lock.
    m_sites = TSiteMatcher(m_template.URLs());
}

void TBrowserCheckThread::SetLog(Log log, bool verbose) {
    m_log = std::move(log);
    // m_verbose is never true without a log, which lets Verbose call m_log without checking it.
    m_verbose = m_log && verbose;
}

void TBrowserCheckThread::SetReaders(std::vector<std::unique_ptr<IAddressReader>> readers) {
    m_readers = std::move(readers);
}

std::vector<std::string> TBrowserCheckThread::SessionFolders() const {
    std::vector<std::string> folders;
    // Only readers that are SessionFileReaders contribute folders; the lists are concatenated as
    // they are, duplicates included.
    for (const auto& reader : m_readers)
        if (const auto* sessionFiles = dynamic_cast<const SessionFileReader*>(reader.get()))
            folders.insert(folders.end(), sessionFiles->WatchedFolders().begin(),
                           sessionFiles->WatchedFolders().end());
    return folders;
}

void TBrowserCheckThread::Start() {
    // A second call while the thread exists does nothing.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { ThreadMain(); });
}

bool TBrowserCheckThread::Suspended() const {
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

void TBrowserCheckThread::Resume(bool timeChanged) {
    {
        std::lock_guard lock(m_mutex);
        // A call during a pass is ignored entirely, its timeChanged included.
        if (!m_suspended)
            return;
        // OR-ing keeps a change that no pass has settled yet pending, even when this call brings
        // none.
        m_timeChanged = m_timeChanged || timeChanged;
        m_suspended = false;
    }
    m_wake.notify_all();
}

void TBrowserCheckThread::Terminate() {
    // Passes test m_terminate between windows and between stages, so the pass under way stops
    // early; join then waits for it to return.
    m_terminate = true;
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TBrowserCheckThread::ThreadMain() {
    while (true) {
        bool timeChanged = false;
        {
            std::unique_lock lock(m_mutex);
            // The predicate also covers spurious wakeups; the thread is created suspended, so
            // nothing runs before the first Resume.
            m_wake.wait(lock, [this] { return !m_suspended || m_terminate; });
            if (m_terminate)
                return;
            // The flag is copied and the lock released before the pass, so Suspended and Resume
            // never wait on a slow pass.
            timeChanged = m_timeChanged;
        }
        bool settled = false;
        try {
            // When a pass throws, settled stays false and the time change remains pending for the
            // next pass.
            settled = RunPass(timeChanged);
        } catch (const std::exception& e) {
            LogLine(std::string("Exception in a pass: ") + e.what());
        }
        // Resume writes the flag only while we are suspended, so no newer
        // change can be lost here.
        std::lock_guard lock(m_mutex);
        if (settled)
            m_timeChanged = false;
        m_suspended = true;
    }
}

void TBrowserCheckThread::LogLine(const std::string& line) const {
    if (m_log)
        m_log(line);
}

void TBrowserCheckThread::Verbose(const std::string& line) const {
    if (m_verbose)
        m_log(line);
}

bool TBrowserCheckThread::AllowedAt(const platform::LocalMoment& moment) const {
    const TTimeWindow* day = m_template.Days(moment.weekday);
    return day != nullptr && day->IsAllowedAt(moment.timeOfDay);
}

bool TBrowserCheckThread::MomentAllowed() const {
    return AllowedAt(m_clock.ToLocal(m_clock.Now()));
}

bool TBrowserCheckThread::RunPass(bool timeChanged) {
    ++m_passCount;
    // Example: a request taken at t with no resulting change by t+30 s clears both flags here, so
    // ClockBeingSet stops claiming a change is on its way.
    if (m_requested && std::chrono::steady_clock::now() - m_requestedAt > RequestedChangeWindow) {
        // The agent did not change the clock after all.
        m_requested = false;
        m_clockBeingSet = false;
    }
    // The && short-circuits: in a blocked moment no clock check runs, clockChecked is false and a
    // handed-in time change stays pending.
    const bool clockChecked = MomentAllowed() && CheckClock(timeChanged);
    if (m_terminate)
        return clockChecked;
    // Evaluated again: the clock may just have been put right.
    const auto moment = m_clock.ToLocal(m_clock.Now());
    const bool allowed = AllowedAt(moment);
    // The warning is looked for in every pass, allowed or blocked; BlockWarning forgets its block
    // itself when none lies ahead.
    if (m_blockWarning)
        m_blockWarning->Check(
            m_template, moment, [this](const std::string& line) { LogLine(line); },
            [this](const std::string& line) { Verbose(line); });
    // For a non-restrictive template in an allowed moment, no window is looked at.
    if (m_template.IsRestrictive() || !allowed) {
        Verbose("Checking for Browsers");
        if (!m_terminate)
            CheckBrowserAddresses(allowed);
    }
    return clockChecked;
}

bool TBrowserCheckThread::CheckClock(bool timeChanged) {
    // With neither route there is nothing to run, so the pass does not settle a time change.
    if (!m_clockCheck && !m_clockCheckRequest)
        return false;
    const bool maySet = m_clock.MaySetTime();
    if (maySet && m_clockCheck) {
        // When the check reports it is not due, the pass does not count as a clock check.
        if (!m_clockCheck->Due(timeChanged))
            return false;
        m_clockCheck->Run([this](const std::string& line) { LogLine(line); }, m_clockBeingSet);
        return true;
    }
    // This account may not set the clock: the agent service checks it for us.
    if (!m_clockCheckRequest || !(m_clockCheck ? m_clockCheck->Due(timeChanged) : timeChanged))
        return false;
    // Asked once per change, whether or not the agent takes it, as a check
    // that found no time server settles it too.
    LogLine("Asking the client service to check the clock");
    // Raised before the request so the flag is already up if the agent's change arrives at once;
    // lowered again when the request is refused.
    m_clockBeingSet = true;
    if (m_clockCheckRequest()) {
        m_requested = true;
        m_requestedAt = std::chrono::steady_clock::now();
    } else {
        m_clockBeingSet = false;
        LogLine("The client service did not take the request");
    }
    // Taken or refused, the request settles the time change.
    return true;
}

void TBrowserCheckThread::CheckBrowserAddresses(bool momentAllowed) {
    if (!m_windows) {
        // The missing desktop is logged once for the thread's life.
        if (!m_noDesktopLogged)
            LogLine("No desktop to check browsers on");
        m_noDesktopLogged = true;
        return;
    }
    std::vector<platform::DesktopWindow> desktop;
    std::string error;
    // A failed listing leaves every per-window map as it was until the next pass.
    if (!m_windows->ListWindows(desktop, &error)) {
        LogLine("Cannot list the desktop's windows: " + error);
        return;
    }
    std::vector<BrowserWindow> windows;
    std::vector<long> pids;
    std::vector<platform::DesktopWindow> unknown;
    for (const auto& window : desktop) {
        // The second try, with the engine learnt from the process, is made only for titled windows
        // with a known process.
        auto browser = ClassifyBrowserWindow(window);
        // A window under another class is a browser when its program is
        // built on a browser engine.
        if (!browser && window.pid > 0 && !window.title.empty())
            browser = ClassifyBrowserWindow(window, m_engines.EngineOf(window.pid));
        // Every window's process is collected, browser or not, so the caches below keep entries
        // only for processes still on the desktop.
        if (window.pid > 0)
            pids.push_back(window.pid);
        if (browser)
            windows.push_back(std::move(*browser));
        else if (window.pid > 0 && WebViewWindow(window))
            unknown.push_back(window);
    }
    // Keep drops the cached engines and web-view results of processes that are no longer on the
    // desktop.
    m_engines.Keep(pids);
    m_webViews.Keep(pids);
    // Other programs are browsers when they show web documents.
    if (!unknown.empty()) {
        const auto webViews =
            m_webViews.Find(unknown, [this](const std::string& line) { Verbose(line); });
        for (const auto& window : unknown)
            if (webViews.count(window.pid) > 0)
                windows.push_back(*WebViewWindow(window));
    }
    // Forget close requests of windows that are gone.
    for (auto it = m_closeAsked.begin(); it != m_closeAsked.end();) {
        const bool open = std::any_of(desktop.begin(), desktop.end(),
                                      [&](const auto& window) { return window.id == it->first; });
        // Only ids still on the desktop keep their close request, so a reappearing id starts as a
        // first request.
        it = open ? std::next(it) : m_closeAsked.erase(it);
    }
    if (windows.empty()) {
        // Clearing restarts the pending and title-only timers once browsers appear again.
        m_pendingSince.clear();
        m_titleOnlySince.clear();
        Verbose("No DDE enabled browsers detected");
        return;
    }

    const auto now = std::chrono::steady_clock::now();
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> stillPending;
    for (auto& reader : m_readers) {
        reader->ReadAddresses(windows, [this](const std::string& line) { Verbose(line); });
        // A window whose reader's data stays older than what it shows is
        // decided by the next reader after a while.
        for (auto& window : windows) {
            if (!window.pending)
                continue;
            // try_emplace keeps the first time a window went pending. With the default 30000 ms, a
            // window pending since t is handed to the next reader from t+30 s on.
            const auto since = m_pendingSince.try_emplace(window.window.id, now).first->second;
            if (now - since >= m_pendingLimit)
                window.pending = false;
            else
                stillPending[window.window.id] = since;
        }
    }
    // A window pending at no reader in this pass loses its entry, so its timer starts afresh if it
    // goes pending again.
    m_pendingSince = std::move(stillPending);
    MarkUnreadable(windows);

    std::vector<BrowserWindow*> firefox;
    std::vector<BrowserWindow*> chromium;
    std::vector<BrowserWindow*> others;
    // The pointers stay valid because windows is not resized after this point.
    for (auto& window : windows)
        (window.family == BrowserFamily::Firefox    ? firefox
         : window.family == BrowserFamily::Chromium ? chromium
                                                    : others)
            .push_back(&window);
    if (!firefox.empty())
        CheckFamily(firefox, BrowserFamily::Firefox, momentAllowed);
    // Chromium is checked even with no windows, so its "No Chromium ..." line is still logged;
    // Firefox and other browsers are skipped when empty.
    if (!m_terminate)
        CheckFamily(chromium, BrowserFamily::Chromium, momentAllowed);
    if (!m_terminate && !others.empty())
        CheckFamily(others, BrowserFamily::Other, momentAllowed);
    // After every close request: a notification may take a moment.
    TellClosed();
}

void TBrowserCheckThread::MarkUnreadable(std::vector<BrowserWindow>& windows) {
    const auto now = std::chrono::steady_clock::now();
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> titleOnly;
    for (auto& window : windows) {
        // Only resolved title-only windows are timed; every other window drops out of
        // m_titleOnlySince below.
        if (!window.resolved || !window.titleOnly)
            continue;
        const auto since = m_titleOnlySince.try_emplace(window.window.id, now).first->second;
        titleOnly[window.window.id] = since;
        // Private and app windows are in no session file, and browsers
        // without readers have none: their titles are all there is. Other
        // windows reach their session file within seconds.
        window.unreadable = window.privateWindow || window.appWindow ||
                            window.family == BrowserFamily::Other ||
                            now - since >= m_unreadableAfter;
    }
    m_titleOnlySince = std::move(titleOnly);
}

bool TBrowserCheckThread::BlocksAnything(bool momentAllowed) const {
    // True for a restrictive template, or in a blocked moment when the template lists at least one
    // site.
    return m_template.IsRestrictive() || (!momentAllowed && m_sites.Count() > 0);
}

bool TBrowserCheckThread::Decide(const BrowserWindow& window, bool momentAllowed,
                                 const std::string& indent, const std::string& name) {
    // Under Check, an unreadable window falls through to IsURLBlocked like any other window.
    if (window.unreadable && m_unknownBrowsers != UnknownBrowserPolicy::Check) {
        if (m_unknownBrowsers == UnknownBrowserPolicy::Allow) {
            Verbose(indent + "Address cannot be read, window left alone: " + window.window.title);
            return false;
        }
        // Any other policy closes unreadable windows, but only while the template blocks something
        // at this moment.
        if (!BlocksAnything(momentAllowed))
            return false;
        LogLine(indent + name + " window whose address cannot be read: " + window.window.title);
        return true;
    }
    if (!IsURLBlocked(window.address, m_template.TemplateType(), momentAllowed, m_sites))
        return false;
    LogLine(indent + name + " URL is blocked: " + window.address);
    return true;
}

void TBrowserCheckThread::CheckFamily(std::vector<BrowserWindow*>& windows, BrowserFamily family,
                                      bool momentAllowed) {
    if (family == BrowserFamily::Firefox) {
        Verbose("Checking FireFox URLs...");
        for (auto* window : windows) {
            if (m_terminate)
                return;
            // Unresolved windows are skipped in this pass and looked at again in the next.
            if (!window->resolved) {
                Verbose("   Waiting for the " + window->source + ": " + window->window.title);
                continue;
            }
            Verbose("   Checking: " + window->address);
            Verbose("      read from the " + window->source);
            if (Decide(*window, momentAllowed, "     ", "Firefox"))
                Close(*window);
        }
        return;
    }
    if (family == BrowserFamily::Other) {
        // Browsers on engines without readers of their own.
        Verbose("Checking other browsers...");
        for (auto* window : windows) {
            if (m_terminate)
                return;
            if (!window->resolved)
                continue;
            Verbose("   Checking " + window->browserName + ": " + window->address);
            Verbose("      read from the " + window->source);
            if (Decide(*window, momentAllowed, "     ", window->browserName))
                Close(*window);
        }
        return;
    }
    // Chromium, Chrome and Edge, each under its own name.
    for (const char* name : {"Chromium", "Chrome", "Edge"}) {
        std::vector<BrowserWindow*> named;
        for (auto* window : windows)
            if (window->browserName == name)
                named.push_back(window);
        // Chrome and Edge headings appear only when such windows exist; Chromium's appears in
        // every case.
        if (named.empty() && std::string(name) != "Chromium")
            continue;
        Verbose(std::string("Checking ") + name + "....");
        if (named.empty()) {
            Verbose(std::string("No ") + name + " browser sessions detected");
            continue;
        }
        Verbose("   we appear to have " + std::to_string(named.size()) + " " + name + " URLs");
        for (auto* window : named) {
            if (m_terminate)
                return;
            if (!window->resolved) {
                Verbose("      Waiting for the " + window->source + ": " + window->window.title);
                continue;
            }
            Verbose("      Checking URL/Desc: " + window->address);
            Verbose("         read from the " + window->source);
            if (Decide(*window, momentAllowed, "         ", name))
                Close(*window);
        }
    }
}

void TBrowserCheckThread::Close(const BrowserWindow& window) {
    std::string error;
    const auto asked = m_closeAsked.find(window.window.id);
    // Example: a window first asked to close in pass 5 and still listed in pass 6 has 5 < 6, so
    // its question is confirmed before the next close request. A second request within pass 5
    // confirms nothing.
    if (asked != m_closeAsked.end() && asked->second < m_passCount) {
        // Still open after the last request: the page or the browser asks
        // whether to leave; its default answer lets the window close.
        LogLine("     Window still open, confirming its question: " + window.window.title);
        if (!m_windows->ConfirmWindow(window.window.id, &error))
            LogLine("     Cannot confirm: " + error);
    }
    // try_emplace keeps the first pass number, so firstRequest is true once per window while it
    // stays open.
    const bool firstRequest = m_closeAsked.try_emplace(window.window.id, m_passCount.load()).second;
    // On failure the request entry remains, so the next pass confirms and retries.
    if (!m_windows->CloseWindow(window.window.id, &error)) {
        LogLine("     Cannot close the window " + std::to_string(window.window.id) + ": " + error);
        return;
    }
    if (firstRequest) {
        // The host the user went to; its title when the address is not known.
        std::string site = window.titleOnly ? "" : BlockNotice::HostOf(window.address);
        if (site.empty())
            site = window.pageTitle.empty() ? window.window.title : window.pageTitle;
        m_closedSites.push_back(std::move(site));
    }
    if (window.family == BrowserFamily::Firefox)
        LogLine("Exact match! \"Posted\" WMCLOSE to FFox:" + std::to_string(window.window.id) +
                "," + window.window.className + " | " + window.window.title);
}

void TBrowserCheckThread::TellClosed() {
    // The vector is moved out, then cleared, so it starts empty for the next pass whatever the
    // move left in it.
    auto sites = std::move(m_closedSites);
    m_closedSites.clear();
    if (!m_blockNotice || sites.empty())
        return;
    // All sites of one pass share one local moment, while each notification gets its own
    // steady-clock time for the once-a-minute check.
    const auto moment = m_clock.ToLocal(m_clock.Now());
    for (const auto& site : sites)
        m_blockNotice->Closed(
            site, m_template, moment, std::chrono::steady_clock::now(),
            [this](const std::string& line) { LogLine(line); },
            [this](const std::string& line) { Verbose(line); });
}

} // namespace horalis
