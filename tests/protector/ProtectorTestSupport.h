#pragma once

#include "platform/SystemClock.h"
#include "support/ChildProcess.h"
#include "support/VirtualDisplay.h"
#include "support/Waiting.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace horalis::test {

// The clock seam's stand-in: reads the real time (or a fixed one) shifted by
// every adjustment it recorded; never touches the machine's clock.
class RecordingClock final : public platform::ISystemClock {
public:
    std::chrono::system_clock::time_point Now() const override;
    platform::LocalMoment ToLocal(std::chrono::system_clock::time_point moment) const override;
    bool MaySetTime() const override { return m_maySet; }
    bool AdjustTime(std::chrono::nanoseconds offset, std::string* error) override;

    // A fixed local moment (weekday, time of day) instead of the real one.
    void FixLocalMoment(int weekday, std::chrono::seconds timeOfDay);
    void SetMaySetTime(bool value) { m_maySet = value; }
    void SetRefuse(bool value) { m_refuse = value; }
    std::vector<std::chrono::nanoseconds> Adjustments() const;

private:
    mutable std::mutex m_mutex;
    bool m_maySet = true;
    bool m_refuse = false;
    bool m_fixed = false;
    platform::LocalMoment m_fixedMoment;
    std::chrono::nanoseconds m_shift{0};
    std::vector<std::chrono::nanoseconds> m_adjustments;
};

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

// The tests' desktop notification service (horalis_test_notifications) on a
// session bus, recording what it is asked to show.
class NotificationServiceProcess {
public:
    // Waits until it owns its name on the bus at `busAddress`.
    bool Start(const std::string& busAddress, const std::string& folder, std::string* error);
    // The notifications so far, each as "SUMMARY <summary>\nBODY <body>\n".
    std::string Record() const;
    int Count() const;
    BackgroundProcess& Process() { return m_process; }

private:
    BackgroundProcess m_process;
    std::string m_record;
};

// A test window client (horalis_test_window) with its windows mapped.
class TestWindows {
public:
    // `args` as the client takes them; waits until every window is mapped.
    bool Start(const std::string& display, const std::string& folder,
               const std::vector<std::string>& args, std::string* error);
    const std::vector<std::uint64_t>& Ids() const { return m_ids; }
    BackgroundProcess& Process() { return m_process; }
    // The client's output: READY and DELETE lines.
    std::string Output() const;

private:
    BackgroundProcess m_process;
    std::vector<std::uint64_t> m_ids;
    std::string m_log;
};

} // namespace horalis::test
