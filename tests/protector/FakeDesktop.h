/*
 * Stands in for the platform's desktop windows in unit tests. A shared State holds the window list
 * and records every close and confirm request, and each method locks State::mutex. CloseWindow
 * records the id and removes the window unless its id is in asking; for such a window,
 * ConfirmWindow then removes it and drops it from asking. Window builds a DesktopWindow at a fixed
 * 800x600 size at 10,10.
 */
#pragma once

#include "platform/DesktopWindows.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace horalis::test {

// An in-memory desktop for unit tests: the windows it is given, and the
// close requests it received (a closed window disappears). A test that
// changes the state while a checker thread runs takes the state's mutex.
class FakeDesktop final : public platform::IDesktopWindows {
public:
    struct State {
        std::vector<platform::DesktopWindow> windows;
        std::vector<std::uint64_t> closed;
        // Every ConfirmWindow call is recorded, including ones for ids that were never being asked
        // about.
        std::vector<std::uint64_t> confirmed;
        // Windows whose close a question holds up, until it is confirmed.
        std::set<std::uint64_t> asking;
        std::mutex mutex;
    };

    explicit FakeDesktop(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool ListWindows(std::vector<platform::DesktopWindow>& windows, std::string*) override {
        std::lock_guard lock(m_state->mutex);
        // A copy, so the caller never holds onto the shared list outside the lock.
        windows = m_state->windows;
        return true;
    }
    bool CloseWindow(std::uint64_t id, std::string* error) override {
        std::lock_guard lock(m_state->mutex);
        auto& windows = m_state->windows;
        const auto found = std::find_if(windows.begin(), windows.end(),
                                        [id](const auto& w) { return w.id == id; });
        // An unknown id fails and is not recorded in closed.
        if (found == windows.end()) {
            if (error)
                *error = "no such window";
            return false;
        }
        m_state->closed.push_back(id);
        // A window in asking stays listed after the request, until it is confirmed.
        if (m_state->asking.count(id) == 0)
            windows.erase(found);
        return true;
    }
    bool ConfirmWindow(std::uint64_t id, std::string*) override {
        std::lock_guard lock(m_state->mutex);
        m_state->confirmed.push_back(id);
        auto& windows = m_state->windows;
        // erase returns 1 only when the id was being asked about; only then is the window removed.
        if (m_state->asking.erase(id) == 1)
            windows.erase(std::remove_if(windows.begin(), windows.end(),
                                         [id](const auto& w) { return w.id == id; }),
                          windows.end());
        return true;
    }
    // The fake never loses its desktop.
    bool Connected() const override { return true; }

    static platform::DesktopWindow Window(std::uint64_t id, std::string instance,
                                          std::string className, std::string title, int pid = -1) {
        platform::DesktopWindow window;
        window.id = id;
        window.instanceName = std::move(instance);
        window.className = std::move(className);
        window.title = std::move(title);
        window.pid = pid;
        window.x = 10;
        window.y = 10;
        window.width = 800;
        window.height = 600;
        return window;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace horalis::test
