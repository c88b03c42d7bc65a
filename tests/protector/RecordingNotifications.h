#pragma once

#include "platform/DesktopNotifications.h"

#include <memory>
#include <string>
#include <vector>

namespace horalis::test {

// Records what it is asked to show; fails while `available` is false.
class RecordingNotifications final : public platform::IDesktopNotifications {
public:
    struct State {
        bool available = true;
        int attempts = 0;
        std::vector<std::string> shown; // "summary | body"
    };
    explicit RecordingNotifications(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool Notify(const std::string& summary, const std::string& body, std::string* error) override {
        // Counted before the availability check, so failed attempts are included too.
        ++m_state->attempts;
        if (!m_state->available) {
            *error = "no service";
            return false;
        }
        m_state->shown.push_back(summary + " | " + body);
        return true;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace horalis::test
