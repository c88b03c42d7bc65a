#pragma once

#include "clockcheck/ClockTestSupport.h"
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
