/*
 * Starts the helper processes the protector tests talk to and waits for each to signal readiness
 * through a file in the given folder. The notification service is started with its bus, a record
 * file and a ready file. Start returns once the ready file exists, or fails with the service's log
 * if the process exits first. The test window client runs on the given display with an added
 * --ready argument. The window ids it writes to that file are kept for Ids(). Record and Output
 * read the record and log files back as they stand at the time of the call.
 */
#include "protector/ProtectorTestSupport.h"

#include "support/TempFolder.h"

#include <filesystem>
#include <fstream>

namespace horalis::test {

bool NotificationServiceProcess::Start(const std::string& busAddress, const std::string& folder,
                                       std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    m_record = (fs::path(folder) / "notifications.txt").string();
    const auto ready = (fs::path(folder) / "notifications.ready").string();
    if (!m_process.Start(HORALIS_TEST_NOTIFICATIONS,
                         {"--bus", busAddress, "--record", m_record, "--ready", ready},
                         (fs::path(folder) / "notifications.log").string())) {
        if (error)
            *error = "cannot start the notification service";
        return false;
    }
    // WaitUntil also stops when the process ends, so the second exists check tells a real start
    // from an early exit. In the failure case the service's log is appended to the error.
    if (!WaitUntil([&] { return fs::exists(ready) || !m_process.Running(); }) ||
        !fs::exists(ready)) {
        if (error)
            *error = "the notification service did not come up: " +
                     ReadTextFile((fs::path(folder) / "notifications.log").string());
        return false;
    }
    return true;
}

std::string NotificationServiceProcess::Record() const {
    return ReadTextFile(m_record);
}

int NotificationServiceProcess::Count() const {
    const auto record = Record();
    int count = 0;
    // Each answered notification writes exactly one line starting with "SUMMARY ". Searching again
    // from at + 1 moves past the match just found, so a record of two notifications gives 2.
    for (auto at = record.find("SUMMARY "); at != std::string::npos;
         at = record.find("SUMMARY ", at + 1))
        ++count;
    return count;
}

bool TestWindows::Start(const std::string& display, const std::string& folder,
                        const std::vector<std::string>& args, std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    m_log = (fs::path(folder) / "test-window.log").string();
    const auto ready = (fs::path(folder) / "test-window.ready").string();
    auto allArgs = args;
    allArgs.push_back("--ready");
    allArgs.push_back(ready);
    // DISPLAY is passed in the child's environment so its windows appear on the display under test
    // rather than the host's.
    if (!m_process.Start(HORALIS_TEST_WINDOW, allArgs, m_log, {"DISPLAY=" + display})) {
        if (error)
            *error = "cannot start the test window client";
        return false;
    }
    // There is no second exists check here. If the client ended without writing the file, the
    // stream below fails to open, no ids are read, and the empty list reports the failure.
    if (!WaitUntil([&] { return fs::exists(ready) || !m_process.Running(); })) {
        if (error)
            *error = "the test windows did not appear";
        return false;
    }
    // The ready file holds whitespace-separated numeric window ids. Reading stops at the first
    // token that is not a number.
    std::ifstream in(ready);
    std::uint64_t id = 0;
    while (in >> id)
        m_ids.push_back(id);
    if (m_ids.empty() && error)
        *error = "the test window client ended: " + Output();
    return !m_ids.empty();
}

std::string TestWindows::Output() const {
    return ReadTextFile(m_log);
}

} // namespace horalis::test
