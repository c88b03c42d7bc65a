#include "protector/ProtectForm.h"

#include "platform/ServiceControl.h"

#include <algorithm>
#include <filesystem>

namespace horalis {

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
    const auto path = (std::filesystem::path(m_options.outputFolder) / TemplateFileName).string();
    std::error_code code;
    if (!std::filesystem::exists(path, code)) {
        // Nothing to enforce: close at once.
        m_closeAllowed = true;
        return false;
    }
    if (!m_template.LoadFromFile(path)) {
        // What loaded before the failure is dropped: an empty template
        // blocks nothing and never sets the clock.
        const std::string reason = m_template.LastError();
        m_template = TTimeTemplate();
        ProtectorLog("Template could not be loaded: " + reason);
    } else {
        ProtectorLog("Protecting with template: " + m_template.TemplateName() +
                     " Revision: " + std::to_string(m_template.Revision()));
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

void TProtectForm::ProtTimerTimer() {
    // Only when the previous pass is over, so passes never overlap.
    if (!m_checker->Suspended())
        return;
    const bool changed = m_timeChanged;
    m_timeChanged = false;
    m_checker->Resume(changed);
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
        m_options.sendServiceControl(platform::ControlSessionEnding);
}

bool TProtectForm::FormCloseQuery() {
    ProtectorLog(m_closeAllowed ? "CloseQuery...OK" : "CloseQuery...Blocked");
    return m_closeAllowed;
}

int TProtectForm::Run() {
    if (!Start())
        return 0;
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + m_options.passInterval;
    while (true) {
        const auto now = Clock::now();
        if (m_timerEnabled && now >= nextTick) {
            ProtTimerTimer();
            nextTick = now + m_options.passInterval;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now);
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
            case platform::DesktopEvent::Woken:
                break;
            }
        }
    }
}

} // namespace horalis
