#include "protector/WebViewFinder.h"

#include "protector/AtspiAddressReader.h"

#include <algorithm>
#include <optional>

namespace horalis {
using platform::AccessibilityResult;
using platform::AccessibleObject;

namespace {

const std::string Prefix = "      web view: ";

} // namespace

WebViewFinder::WebViewFinder() : WebViewFinder(Options{}) {}

WebViewFinder::WebViewFinder(Options options,
                             std::unique_ptr<platform::IAccessibility> accessibility)
    : m_options(std::move(options)), m_accessibility(std::move(accessibility)) {
    if (!m_accessibility)
        m_accessibility = platform::OpenAccessibility(m_options.timeout);
    m_options.statusEvery = std::max(m_options.statusEvery, 1);
    // The children, one name, what the frame embeds and its role.
    m_options.callsPerProgram = std::max(m_options.callsPerProgram, 4);
}

void WebViewFinder::CheckStatus(const Log& verbose) {
    std::string error;
    const std::optional<bool> enabled =
        m_accessibility->AccessibilityEnabled(m_options.sessionBus, &error);
    const bool changed = m_lookUps == 1 || m_enabled != enabled.value_or(false);
    m_enabled = enabled.value_or(false);
    if (!m_enabled) {
        m_accessibility->Disconnect();
        m_processes.clear();
        if (changed && verbose)
            verbose(Prefix + "accessibility off" + (error.empty() ? "" : " (" + error + ")"));
        return;
    }
    if (m_accessibility->Connected())
        return;
    m_processes.clear();
    if (!m_accessibility->ConnectTree(&error)) {
        m_enabled = false;
        if (verbose)
            verbose(Prefix + "cannot reach the accessibility bus: " + error);
    }
}

std::set<long> WebViewFinder::Find(const std::vector<platform::DesktopWindow>& windows,
                                   const Log& verbose) {
    const auto now = std::chrono::steady_clock::now();
    std::set<long> found;
    // The titles of each program's windows that are to be asked about.
    std::map<long, std::vector<std::string>> due;
    for (const auto& window : windows) {
        if (window.pid <= 0 || window.title.empty())
            continue;
        const auto known = m_verdicts.find(window.pid);
        if (known != m_verdicts.end()) {
            if (known->second.webView) {
                found.insert(window.pid);
                continue;
            }
            if (now - known->second.askedAt < m_options.askAgainAfter)
                continue;
        }
        due[window.pid].push_back(window.title);
    }
    if (due.empty())
        return found;

    // The session's status rarely changes: asked now and then, and at once
    // when the bus went away.
    const bool statusDue = m_lookUps++ % m_options.statusEvery == 0;
    if (statusDue || (m_enabled && !m_accessibility->Connected()))
        CheckStatus(verbose);
    if (!m_enabled)
        return found;

    std::vector<AccessibleObject> applications;
    std::string error;
    if (m_accessibility->Applications(applications, &error) != AccessibilityResult::Done) {
        if (verbose)
            verbose(Prefix + error);
        m_accessibility->DiscardIncoming();
        return found;
    }
    UpdateApplicationProcesses(*m_accessibility, applications, m_processes);

    for (const auto& [pid, titles] : due) {
        auto& verdict = m_verdicts[pid];
        bool webView = false;
        bool complete = true;
        const auto application =
            std::find_if(applications.begin(), applications.end(), [&](const auto& candidate) {
                const auto process = m_processes.find(candidate.owner);
                return process != m_processes.end() && process->second == pid;
            });
        // A program that is not on the accessibility bus shows nothing there.
        if (application != applications.end())
            webView = AskProgram(*application, titles, verdict, complete, verbose);
        verdict.webView = webView;
        // Frames left over are looked at in the next pass.
        verdict.askedAt = complete ? now : now - m_options.askAgainAfter;
        if (webView) {
            found.insert(pid);
            if (verbose)
                verbose(Prefix + "process " + std::to_string(pid) +
                        " shows web documents: checked as a browser");
        }
    }
    m_accessibility->DiscardIncoming();
    return found;
}

bool WebViewFinder::AskProgram(const AccessibleObject& application,
                               const std::vector<std::string>& titles, Verdict& verdict,
                               bool& complete, const Log& verbose) {
    std::string error;
    auto log = [&] {
        if (verbose)
            verbose(Prefix + error);
    };
    int calls = 1;
    std::vector<AccessibleObject> frames;
    if (m_accessibility->Children(application, frames, &error) != AccessibilityResult::Done) {
        log();
        return false;
    }
    if (verdict.nextFrame >= frames.size())
        verdict.nextFrame = 0;
    for (; verdict.nextFrame < frames.size(); ++verdict.nextFrame) {
        // A frame's name, and for a frame of a window what it embeds and
        // that one's role, fit into what is left.
        if (calls + 3 > m_options.callsPerProgram) {
            complete = false;
            return false;
        }
        const auto& frame = frames[verdict.nextFrame];
        std::string name;
        ++calls;
        auto result = m_accessibility->Name(frame, name, &error);
        if (result == AccessibilityResult::NoAnswer) {
            log();
            return false;
        }
        if (result != AccessibilityResult::Done ||
            std::none_of(titles.begin(), titles.end(),
                         [&](const std::string& title) { return FrameOf(name, title); }))
            continue;
        std::optional<AccessibleObject> document;
        ++calls;
        result = m_accessibility->Embedded(frame, document, &error);
        if (result == AccessibilityResult::NoAnswer) {
            log();
            return false;
        }
        if (result != AccessibilityResult::Done || !document)
            continue;
        platform::AccessibleRole role = platform::AccessibleRole::Other;
        ++calls;
        result = m_accessibility->Role(*document, role, &error);
        if (result == AccessibilityResult::NoAnswer) {
            log();
            return false;
        }
        if (result == AccessibilityResult::Done && role == platform::AccessibleRole::WebDocument) {
            verdict.nextFrame = 0;
            return true;
        }
    }
    verdict.nextFrame = 0;
    return false;
}

void WebViewFinder::Keep(const std::vector<long>& pids) {
    for (auto it = m_verdicts.begin(); it != m_verdicts.end();)
        it = std::find(pids.begin(), pids.end(), it->first) != pids.end() ? std::next(it)
                                                                          : m_verdicts.erase(it);
}

} // namespace horalis
