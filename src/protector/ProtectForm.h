#pragma once

#include "core/TimeTemplate.h"
#include "platform/DesktopEvents.h"
#include "protector/BrowserCheckThread.h"
#include "protector/Protector.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace horalis {

// The Protector's main thread: owns the template, the pass timer and the
// checker thread, and handles what the session tells it (clock set, close
// requests, session end). It has no visible window. The checker's log lines
// are written here, on this thread, while the checker waits for them. At
// each tick it looks whether Template.hrl changed and, between passes, hands
// the checker the new template. Besides the timed pass, a change of the
// session's windows (one appeared, a title changed) brings a pass at once
// and a few more over the next seconds, as the addresses some readers give
// lag behind the title; a storm of changes costs a few passes a second.
// The folders of the session files a pass read are watched from then on: a
// browser writing there (the address a window shows now) brings one pass.
class TProtectForm {
public:
    // `events` must have been opened before any thread was started.
    TProtectForm(const ProtectorOptions& options, std::unique_ptr<platform::IDesktopEvents> events,
                 std::unique_ptr<TBrowserCheckThread> checker);
    ~TProtectForm();
    TProtectForm(const TProtectForm&) = delete;
    TProtectForm& operator=(const TProtectForm&) = delete;

    // The start handler, then the loop until the form may close and is
    // asked to; returns the program's exit code.
    int Run();

    // The form's own logging: "---> Prot: " + message to the debug log.
    void ProtectorLog(const std::string& message);

private:
    using Clock = std::chrono::steady_clock;

    bool Start();
    // The timed pass: the sign of life, then a pass unless one runs.
    void ProtTimerTimer();
    // Starts a pass unless one runs; false when one does.
    bool StartPass(Clock::time_point now);
    void WindowsChanged(Clock::time_point now);
    // When the next pass for window changes is due; only while one is owed.
    Clock::time_point NextEventPass() const;
    void FilesChanged(Clock::time_point now);
    // When the pass for changed files is due; only while one is owed.
    Clock::time_point NextFilePass() const;
    // Hands the folders the last pass read to the watch; only between passes.
    void UpdateFolderWatch();
    // Takes a changed Template.hrl into force; only between passes.
    void ReloadTemplateIfChanged();
    std::string TemplateInForce() const;
    void TimeChanged();
    void QueryEndSession();
    bool FormCloseQuery();
    // Hands a checker line to this thread and waits until it is written.
    void CheckerLog(const std::string& line);
    void WriteQueuedLines();

    ProtectorOptions m_options;
    std::unique_ptr<platform::IDesktopEvents> m_events;
    std::unique_ptr<TBrowserCheckThread> m_checker;
    TTimeTemplate m_template;
    std::string m_templatePath;
    // What Template.hrl held at the last look, or why it could not be read
    // then: a change is acted on (and logged) once.
    std::string m_templateBytes;
    std::string m_templateReadError;
    bool m_started = false;
    bool m_closeAllowed = false;
    bool m_timeChanged = false;
    bool m_timerEnabled = false;
    // Passes owed to window changes: the follow-up next due (an index into
    // the follow-up delays), counted from the last change.
    bool m_eventPassOwed = false;
    std::size_t m_followUp = 0;
    Clock::time_point m_lastChange{};
    Clock::time_point m_lastPassStart{};
    // A pass owed to files written since the first change not yet served.
    bool m_filePassOwed = false;
    Clock::time_point m_filesChangedAt{};
    // The watch waits for the end of the pass that started last.
    bool m_watchUpdateOwed = false;
    std::vector<std::string> m_watchedFolders;

    std::mutex m_logMutex; // guards the queue, the count and m_closing
    std::condition_variable m_logWritten;
    std::deque<std::string> m_logQueue;
    std::uint64_t m_linesWritten = 0;
    std::uint64_t m_linesQueued = 0;
    bool m_closing = false;
};

} // namespace horalis
