/*
 * Reads the addresses of browser windows over the accessibility bus. On each pass, ReadAddresses
 * picks the windows no earlier reader has settled and checks the session's status every few passes
 * through CheckStatus. It then lists the registered applications, maps each one to its process
 * through the cached m_processes, and hands that process's windows to ReadApplication.
 * ReadApplication matches frames to window titles, and FrameAddress reads the document address
 * behind each frame. A call that gets no answer ends the work on that application for this pass.
 */
#include "protector/AtspiAddressReader.h"

#include <optional>

namespace horalis {
using platform::AccessibilityResult;
using platform::AccessibleObject;

namespace {

// The document attributes that carry the address: Firefox's and Chromium's.
constexpr const char* AddressAttributes[] = {"DocURL", "URI"};

} // namespace

// For the title "News": "News" and "News (Incognito)" match, while "Newsletter" and "News (draft"
// do not.
bool FrameOf(const std::string& name, const std::string& title) {
    if (name.size() < title.size() || name.compare(0, title.size(), title) != 0)
        return false;
    return name.size() == title.size() ||
           (name.compare(title.size(), 2, " (") == 0 && name.back() == ')');
}

void UpdateApplicationProcesses(platform::IAccessibility& accessibility,
                                const std::vector<platform::AccessibleObject>& applications,
                                std::map<std::string, long>& processes) {
    // The map is rebuilt from scratch, so connections that are no longer listed drop out. A
    // connection whose process could not be asked is left out and asked again next pass.
    std::map<std::string, long> updated;
    std::string error;
    for (const auto& application : applications) {
        const auto known = processes.find(application.owner);
        long pid = -1;
        if (known != processes.end())
            pid = known->second;
        else if (accessibility.ProcessId(application.owner, pid, &error) !=
                 platform::AccessibilityResult::Done)
            continue;
        updated[application.owner] = pid;
    }
    processes = std::move(updated);
}

AtspiAddressReader::AtspiAddressReader() : AtspiAddressReader(Options{}) {}

AtspiAddressReader::AtspiAddressReader(Options options,
                                       std::unique_ptr<platform::IAccessibility> accessibility)
    : m_options(std::move(options)), m_accessibility(std::move(accessibility)) {
    // A statusEvery below 1 would make the modulo in ReadAddresses divide by zero, so it is raised
    // to 1.
    if (!m_accessibility)
        m_accessibility = platform::OpenAccessibility(m_options.timeout);
    if (m_options.statusEvery < 1)
        m_options.statusEvery = 1;
}

void AtspiAddressReader::CheckStatus(const Log& verbose) {
    std::string error;
    const std::optional<bool> enabled =
        m_accessibility->AccessibilityEnabled(m_options.sessionBus, &error);
    // ReadAddresses counts the pass before calling here, so m_passes is 1 on the first check. The
    // first status is therefore always logged; after that, only changes are.
    const bool changed = m_passes == 1 || m_enabled != enabled.value_or(false);
    m_enabled = enabled.value_or(false);
    if (!m_enabled) {
        m_accessibility->Disconnect();
        m_processes.clear();
        if (changed && verbose)
            verbose("      " + Name() + ": off" + (error.empty() ? "" : " (" + error + ")"));
        return;
    }
    if (m_accessibility->Connected())
        return;
    m_processes.clear();
    if (!m_accessibility->ConnectTree(&error)) {
        // Setting m_enabled to false stops ReadAddresses from retrying at once; the next attempt
        // comes with the next status check.
        m_enabled = false;
        if (verbose)
            verbose("      " + Name() + ": cannot reach the accessibility bus: " + error);
    }
}

void AtspiAddressReader::ReadAddresses(std::vector<BrowserWindow>& windows, const Log& verbose) {
    std::vector<BrowserWindow*> open;
    for (auto& window : windows)
        if (!window.resolved && !window.pending && window.window.pid > 0)
            open.push_back(&window);
    if (open.empty())
        return;
    // A bus that went away is looked for again at once; otherwise the
    // session's status is asked only now and then, since it rarely changes.
    const bool statusDue = m_passes++ % m_options.statusEvery == 0;
    if (statusDue || (m_enabled && !m_accessibility->Connected()))
        CheckStatus(verbose);
    if (!m_enabled)
        return;

    std::vector<AccessibleObject> applications;
    std::string error;
    if (m_accessibility->Applications(applications, &error) != AccessibilityResult::Done) {
        if (verbose)
            verbose("      " + Name() + ": " + error);
        // Signals that have piled up are dropped on this exit too.
        m_accessibility->DiscardIncoming();
        return;
    }
    UpdateApplicationProcesses(*m_accessibility, applications, m_processes);

    for (const auto& application : applications) {
        const auto process = m_processes.find(application.owner);
        if (process == m_processes.end())
            continue;
        std::vector<BrowserWindow*> ours;
        for (auto* window : open)
            if (!window->resolved && window->window.pid == process->second)
                ours.push_back(window);
        if (!ours.empty() && !ReadApplication(application, ours, verbose) && verbose)
            verbose("      " + Name() + ": process " + std::to_string(process->second) +
                    " did not answer");
    }
    m_accessibility->DiscardIncoming();
}

bool AtspiAddressReader::ReadApplication(const AccessibleObject& application,
                                         std::vector<BrowserWindow*>& windows, const Log& verbose) {
    std::string error;
    std::vector<AccessibleObject> frames;
    auto result = m_accessibility->Children(application, frames, &error);
    if (result != AccessibilityResult::Done)
        return result != AccessibilityResult::NoAnswer;
    std::vector<std::pair<std::string, AccessibleObject>> named;
    for (const auto& frame : frames) {
        std::string name;
        result = m_accessibility->Name(frame, name, &error);
        if (result == AccessibilityResult::NoAnswer)
            return false;
        // Frames whose name call fails or comes back empty are skipped, but a missing answer gives
        // up the whole application.
        if (result == AccessibilityResult::Done && !name.empty())
            named.emplace_back(std::move(name), frame);
    }
    for (auto* window : windows) {
        // Windows with the same title are read only when they agree.
        std::vector<const AccessibleObject*> matching;
        for (const auto& [name, frame] : named)
            if (FrameOf(name, window->window.title))
                matching.push_back(&frame);
        if (matching.empty())
            continue;
        std::string address;
        bool agreed = true;
        for (auto it = matching.begin(); it != matching.end() && agreed; ++it) {
            bool answered = true;
            const auto shown = FrameAddress(**it, answered, verbose);
            // Windows not yet handled stay unresolved until the next pass.
            if (!answered)
                return false;
            // Every frame named like the window must show the same non-empty address. Two "Docs"
            // frames showing different pages leave the window to the next reader.
            agreed = !shown.empty() && (address.empty() || shown == address);
            address = shown;
        }
        if (!agreed) {
            // A browser that has only just started can answer with an empty
            // document; the next reader decides this time.
            if (verbose)
                verbose("      " + Name() + ": no address for " + window->window.title);
            continue;
        }
        window->address = address;
        window->source = Name();
        window->resolved = true;
    }
    return true;
}

std::string AtspiAddressReader::FrameAddress(const AccessibleObject& frame, bool& answered,
                                             const Log& verbose) {
    std::string error;
    std::optional<AccessibleObject> document;
    auto result = m_accessibility->Embedded(frame, document, &error);
    if (result == AccessibilityResult::Done && document) {
        std::map<std::string, std::string> attributes;
        result = m_accessibility->DocumentAttributes(*document, attributes, &error);
        if (result == AccessibilityResult::Done) {
            // DocURL is tried before URI, and the first non-empty value wins.
            for (const char* name : AddressAttributes) {
                const auto found = attributes.find(name);
                if (found != attributes.end() && !found->second.empty())
                    return found->second;
            }
        }
    }
    // This point is also reached when the calls succeeded but no document or no address was found.
    // In that case result is Done, answered stays true and nothing is logged.
    answered = result != AccessibilityResult::NoAnswer;
    if (result != AccessibilityResult::Done && verbose)
        verbose("      " + Name() + ": " + error);
    return "";
}

} // namespace horalis
