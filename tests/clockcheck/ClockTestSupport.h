#pragma once

#include "clockcheck/RecordingClock.h"
#include "support/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace horalis::test {

// chronyd serving time on 127.0.0.1 from its own folder, optionally with a
// clock shifted by `offset` (libfaketime).
class TimeServerProcess {
public:
    // False (with the reason) when it did not start or never answered.
    bool Start(const std::string& folder, std::chrono::milliseconds offset, std::string* error);
    std::uint16_t Port() const { return m_port; }
    std::string Entry() const { return "127.0.0.1:" + std::to_string(m_port); }
    BackgroundProcess& Process() { return m_process; }

private:
    BackgroundProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace horalis::test
