#pragma once

#include "platform/Accessibility.h"
#include "platform/DesktopWindows.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace horalis {

// Programs that neither their window class nor their engine makes browsers
// but that show web pages (a program built around a web view): over the
// accessibility tree, the frame of such a program's window embeds a document
// of role "document web". The answer is kept per process: a program that
// shows web documents stays a browser for as long as it runs; one that does
// not is asked again after a while, as it may open its first web view later.
// Asking one program costs a few calls, each within the time limit, never a
// walk of its tree; with accessibility off nothing is asked but the session's
// status now and then. Used by one thread.
class WebViewFinder {
public:
    using Log = std::function<void(const std::string&)>;

    struct Options {
        // The session bus's address; empty: the one in our environment.
        std::string sessionBus;
        // How long one call may wait for its answer.
        std::chrono::milliseconds timeout{500};
        // The session's status is asked once in this many look-ups.
        int statusEvery = 6;
        // A program found without web documents is asked again after this.
        std::chrono::milliseconds askAgainAfter{30000};
        // The most calls one program may cost in one look-up; frames left
        // over are looked at in the next one.
        int callsPerProgram = 8;
    };

    WebViewFinder();
    // `accessibility` null: the platform's, with the options' time limit.
    explicit WebViewFinder(Options options,
                           std::unique_ptr<platform::IAccessibility> accessibility = nullptr);

    // The processes of `windows` (windows nothing else made browsers) that
    // show web documents. `verbose` receives detail lines.
    std::set<long> Find(const std::vector<platform::DesktopWindow>& windows, const Log& verbose);
    // Forgets every process but `pids` (the ids of ended processes come
    // again for other programs).
    void Keep(const std::vector<long>& pids);

private:
    struct Verdict {
        bool webView = false;
        std::chrono::steady_clock::time_point askedAt{};
        // Where the next look-up goes on among the program's frames.
        std::size_t nextFrame = 0;
    };

    void CheckStatus(const Log& verbose);
    // Whether one of the application's frames named like `titles` embeds a
    // web document; `verdict` says how far it got.
    bool AskProgram(const platform::AccessibleObject& application,
                    const std::vector<std::string>& titles, Verdict& verdict, bool& complete,
                    const Log& verbose);

    Options m_options;
    std::unique_ptr<platform::IAccessibility> m_accessibility;
    int m_lookUps = 0;
    bool m_enabled = false;
    // The process behind each application's connection.
    std::map<std::string, long> m_processes;
    std::map<long, Verdict> m_verdicts;
};

} // namespace horalis
