#include "protector/ProtectForm.h"

#include "core/FileUtils.h"
#include "core/ThisProduct.h"

#include <algorithm>
#include <filesystem>

namespace horalis {
namespace {

using std::chrono::milliseconds;

// After a window change, passes this long after the last change (the first
// at once): live and session-file addresses come up to about three seconds
// after the title. Each at least EventPassSpacing after the pass before, so
// a storm of title changes costs at most five passes a second.
constexpr milliseconds FollowUps[] = {milliseconds(0),    milliseconds(250),  milliseconds(500),
                                      milliseconds(1000), milliseconds(2000), milliseconds(3000)};
constexpr milliseconds EventPassSpacing(200);
// A browser writes a session file in a burst (a new file renamed over the
// old one, or a batch of records appended): one pass after it settles.
constexpr milliseconds FileSettle(50);

// The template held by `bytes`; false (with the reason) when they are none.
bool LoadTemplate(const std::string& bytes, TTimeTemplate& timeTemplate, std::string& error) {
    try {
        ByteReader reader(bytes);
        if (timeTemplate.LoadFromStream(reader))
            return true;
        error = timeTemplate.LastError();
    } catch (const StreamReadError& e) {
        error = e.what();
    }
    return false;
}

} // namespace

TProtectForm::TProtectForm(const ProtectorOptions& options,
                           std::unique_ptr<platform::IDesktopEvents> events,
                           std::unique_ptr<TBrowserCheckThread> checker)
    : m_options(options), m_events(std::move(events)), m_checker(std::move(checker)) {}

TProtectForm::~TProtectForm() {
    // FormDestroy: stop the timer, end the checker (it may be waiting for a
    // log line, which is then dropped).
    m_timerEnabled = false;
    {
        std::lock_guard lock(m_logMutex);
        m_closing = true;
    }
    m_logWritten.notify_all();
    if (m_checker)
        m_checker->Terminate();
}

void TProtectForm::ProtectorLog(const std::string& message) {
    if (m_options.debugLevel >= 1 && m_options.debugLog)
        m_options.debugLog(ProtectorLogPrefix + message);
}

void TProtectForm::CheckerLog(const std::string& line) {
    std::unique_lock lock(m_logMutex);
    if (m_closing)
        return;
    m_logQueue.push_back(line);
    const auto ticket = ++m_linesQueued;
    m_events->Wake();
    m_logWritten.wait(lock, [&] { return m_linesWritten >= ticket || m_closing; });
}

void TProtectForm::WriteQueuedLines() {
    std::deque<std::string> lines;
    {
        std::lock_guard lock(m_logMutex);
        lines.swap(m_logQueue);
    }
    for (const auto& line : lines)
        ProtectorLog(line);
    {
        std::lock_guard lock(m_logMutex);
        m_linesWritten += lines.size();
    }
    m_logWritten.notify_all();
}

bool TProtectForm::Start() {
    if (m_started)
        return true;
    m_started = true;
    m_templatePath = (std::filesystem::path(m_options.outputFolder) / TemplateFileName).string();
    std::error_code code;
    if (!std::filesystem::exists(m_templatePath, code)) {
        // Nothing to enforce: close at once.
        m_closeAllowed = true;
        return false;
    }
    std::string reason;
    const bool read = ReadWholeFile(m_templatePath, m_templateBytes, TTimeTemplate::MaxFileSize,
                                    &m_templateReadError);
    if (!read || !LoadTemplate(m_templateBytes, m_template, reason)) {
        // What loaded before the failure is dropped: an empty template
        // blocks nothing and never sets the clock.
        m_template = TTimeTemplate();
        ProtectorLog("Template could not be loaded: " + (read ? reason : m_templateReadError));
    } else {
        ProtectorLog("Protecting with " + TemplateInForce());
    }
    m_timerEnabled = true;
    m_checker->AssignTemplate(m_template);
    if (m_options.debugLevel >= 1 && m_options.debugLog)
        m_checker->SetLog([this](const std::string& line) { CheckerLog(line); },
                          m_options.debugLevel == 2);
    else
        m_checker->SetLog({}, false);
    m_checker->Start();
    return true;
}

std::string TProtectForm::TemplateInForce() const {
    return "template: " + m_template.TemplateName() +
           " Revision: " + std::to_string(m_template.Revision());
}

void TProtectForm::ProtTimerTimer() {
    // The agent counts these to tell a running Protector from a frozen one,
    // so only the timer gives them: window changes come and go with the user.
    if (m_options.signOfLife)
        m_options.signOfLife();
    StartPass(Clock::now());
}

bool TProtectForm::StartPass(Clock::time_point now) {
    // Only when the previous pass is over, so passes never overlap and never
    // see the template change under them. A timed tick that finds a pass
    // running waits for the next tick; a change found meanwhile waits for
    // the next pass.
    if (!m_checker->Suspended())
        return false;
    ReloadTemplateIfChanged();
    // The checker keeps the change until a clock check settles it.
    m_checker->Resume(m_timeChanged);
    m_timeChanged = false;
    m_lastPassStart = now;
    m_watchUpdateOwed = true;
    // Files changed so far are read by this pass.
    m_filePassOwed = false;
    // Follow-ups that fall before this pass are served by it.
    if (m_eventPassOwed) {
        while (m_followUp < std::size(FollowUps) && m_lastChange + FollowUps[m_followUp] <= now)
            ++m_followUp;
        m_eventPassOwed = m_followUp < std::size(FollowUps);
    }
    return true;
}

void TProtectForm::WindowsChanged(Clock::time_point now) {
    m_lastChange = now;
    m_followUp = 0;
    m_eventPassOwed = true;
}

TProtectForm::Clock::time_point TProtectForm::NextEventPass() const {
    return std::max(m_lastChange + FollowUps[m_followUp], m_lastPassStart + EventPassSpacing);
}

void TProtectForm::FilesChanged(Clock::time_point now) {
    // Counted from the first change: writes that keep coming do not put the
    // pass off.
    if (!m_filePassOwed)
        m_filesChangedAt = now;
    m_filePassOwed = true;
}

TProtectForm::Clock::time_point TProtectForm::NextFilePass() const {
    return std::max(m_filesChangedAt + FileSettle, m_lastPassStart + EventPassSpacing);
}

void TProtectForm::UpdateFolderWatch() {
    m_watchUpdateOwed = false;
    auto folders = m_checker->SessionFolders();
    if (folders == m_watchedFolders)
        return;
    m_watchedFolders = std::move(folders);
    const auto watched = m_events->WatchFolders(m_watchedFolders);
    if (m_options.debugLevel == 2) {
        std::string list;
        for (const auto& folder : m_watchedFolders)
            list += (list.empty() ? "" : ", ") + folder;
        ProtectorLog("Watching session files (" + std::to_string(watched) + " of " +
                     std::to_string(m_watchedFolders.size()) + " folders): " + list);
    }
}

void TProtectForm::ReloadTemplateIfChanged() {
    // The agent replaces the file whole (a new file renamed over the old), so
    // its bytes are the template's identity; a template is a few KiB, and two
    // templates written within the same tick of the file system's clock look
    // alike by size and time alone.
    std::string bytes;
    std::string error;
    if (!ReadWholeFile(m_templatePath, bytes, TTimeTemplate::MaxFileSize, &error)) {
        if (error != m_templateReadError)
            ProtectorLog("Template cannot be read (" + error + "), still protecting with " +
                         TemplateInForce());
        m_templateReadError = error;
        return;
    }
    m_templateReadError.clear();
    if (bytes == m_templateBytes)
        return;
    m_templateBytes = std::move(bytes);
    TTimeTemplate loaded;
    if (!LoadTemplate(m_templateBytes, loaded, error)) {
        ProtectorLog("Template could not be loaded: " + error + ", still protecting with " +
                     TemplateInForce());
        return;
    }
    m_template = std::move(loaded);
    m_checker->AssignTemplate(m_template);
    ProtectorLog("Protecting with " + TemplateInForce());
}

void TProtectForm::TimeChanged() {
    if (m_checker->ClockBeingSet()) {
        ProtectorLog("Horalis adjusted the system time");
        m_checker->ClockBeingSet() = false;
    } else {
        ProtectorLog("System Time change detected");
        m_timeChanged = true;
    }
}

void TProtectForm::QueryEndSession() {
    ProtectorLog("System Logoff / Restart Query Request Trapped");
    m_closeAllowed = true;
    ProtectorLog("Communicating with Client Service");
    if (m_options.sendServiceControl)
        m_options.sendServiceControl(ControlSessionEnding);
}

bool TProtectForm::FormCloseQuery() {
    ProtectorLog(m_closeAllowed ? "CloseQuery...OK" : "CloseQuery...Blocked");
    return m_closeAllowed;
}

int TProtectForm::Run() {
    if (!Start())
        return 0;
    // While a pass owed to a window change waits for the running one to end,
    // the loop looks again this often (passes take milliseconds).
    constexpr auto busyPoll = std::chrono::milliseconds(10);
    // The first pass at once: a Protector started into a blocked period
    // closes what is open without waiting a whole interval.
    auto nextTick = Clock::now();
    while (true) {
        const auto now = Clock::now();
        if (m_timerEnabled && now >= nextTick) {
            ProtTimerTimer();
            nextTick = now + m_options.passInterval;
        }
        // The folders the pass that ended read are watched from now on.
        if (m_watchUpdateOwed && m_checker->Suspended())
            UpdateFolderWatch();
        auto wakeAt = nextTick;
        if (m_timerEnabled && m_eventPassOwed) {
            if (now >= NextEventPass())
                StartPass(now);
            if (m_eventPassOwed) {
                const auto due = NextEventPass();
                wakeAt = std::min(wakeAt, due <= now ? now + busyPoll : due);
            }
        }
        if (m_timerEnabled && m_filePassOwed) {
            // One pass, no follow-ups: the file holds the address itself.
            if (now >= NextFilePass() && StartPass(now) && m_options.debugLevel == 2)
                ProtectorLog("Session files changed");
            if (m_filePassOwed) {
                const auto due = NextFilePass();
                wakeAt = std::min(wakeAt, due <= now ? now + busyPoll : due);
            }
        }
        if (m_watchUpdateOwed)
            wakeAt = std::min(wakeAt, now + busyPoll);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
        const auto events = m_events->Wait(std::max(wait, std::chrono::milliseconds(0)));
        WriteQueuedLines();
        for (const auto event : events) {
            switch (event) {
            case platform::DesktopEvent::TimeChanged:
                TimeChanged();
                break;
            case platform::DesktopEvent::SessionEnding:
                QueryEndSession();
                // The session is over: nothing is left to protect.
                if (FormCloseQuery())
                    return 0;
                break;
            case platform::DesktopEvent::CloseRequested:
                if (FormCloseQuery())
                    return 0;
                break;
            case platform::DesktopEvent::WindowsChanged:
                WindowsChanged(Clock::now());
                break;
            case platform::DesktopEvent::FilesChanged:
                FilesChanged(Clock::now());
                break;
            case platform::DesktopEvent::Woken:
                break;
            }
        }
    }
}

} // namespace horalis
