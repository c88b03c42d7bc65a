/*
 * Starts chronyd as a loopback-only NTP server for tests. It runs in the foreground under
 * BackgroundProcess, with its config, pid, drift and log files inside the given folder. Start
 * tries up to five fresh UDP ports and succeeds only once an SNTP query gets an answer.
 */
#include "clockcheck/ClockTestSupport.h"

#include "net/SntpClient.h"
#include "support/Waiting.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace horalis::test {

bool TimeServerProcess::Start(const std::string& folder, std::chrono::milliseconds offset,
                              std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreeUdpPort();
        const auto config = (fs::path(folder) / "chrony.conf").string();
        std::ofstream(config) << "port " << m_port << "\n"
                              << "bindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 10\n"
                              << "cmdport 0\n"
                              << "pidfile " << (fs::path(folder) / "chronyd.pid").string() << "\n"
                              << "driftfile " << (fs::path(folder) / "drift").string() << "\n";
        std::vector<std::string> environment;
        // A zero offset leaves the environment empty, so chronyd sees the real clock. For example,
        // 90500 ms becomes FAKETIME="+90.500s". DONT_FAKE_MONOTONIC leaves the monotonic clock
        // unshifted.
        if (offset.count() != 0) {
            char shift[64];
            std::snprintf(shift, sizeof(shift), "%+.3fs", offset.count() / 1000.0);
            environment = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           std::string("FAKETIME=") + shift, "DONT_FAKE_MONOTONIC=1"};
        }
        // -x keeps chronyd from steering the system clock, -d keeps it in the foreground, and -L 0
        // sets the log level.
        if (!m_process.Start("/usr/sbin/chronyd",
                             {"-x", "-d", "-f", config, "-u", "root", "-L", "0"},
                             (fs::path(folder) / "chronyd.log").string(), environment)) {
            if (error)
                *error = "cannot start chronyd";
            return false;
        }
        SntpClient client;
        SntpClient::Sample sample;
        // Each probe waits 100 ms for an answer, for up to 20 s in all. The wait stops early if
        // chronyd exits.
        const bool answers = WaitUntil(
            [&] {
                return !m_process.Running() ||
                       client.Query("127.0.0.1", m_port, std::chrono::milliseconds(100), sample);
            },
            std::chrono::seconds(20));
        if (answers && m_process.Running())
            return true;
        m_process.Stop(); // the port may have been taken meanwhile: try another
    }
    // Reached only after all five attempts failed.
    if (error)
        *error = "chronyd did not answer";
    return false;
}

} // namespace horalis::test
