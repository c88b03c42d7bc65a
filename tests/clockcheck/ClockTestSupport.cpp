#include "clockcheck/ClockTestSupport.h"

#include "net/SntpClient.h"
#include "support/Waiting.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace horalis::test {

std::chrono::system_clock::time_point RecordingClock::Now() const {
    std::lock_guard lock(m_mutex);
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(m_shift);
}

platform::LocalMoment RecordingClock::ToLocal(std::chrono::system_clock::time_point moment) const {
    std::lock_guard lock(m_mutex);
    if (m_fixed)
        return m_fixedMoment;
    return platform::SystemClock().ToLocal(moment);
}

bool RecordingClock::AdjustTime(std::chrono::nanoseconds offset, std::string* error) {
    std::lock_guard lock(m_mutex);
    if (m_refuse) {
        if (error)
            *error = "refused by the test";
        return false;
    }
    m_shift += offset;
    m_adjustments.push_back(offset);
    return true;
}

void RecordingClock::FixLocalMoment(int weekday, std::chrono::seconds timeOfDay) {
    std::lock_guard lock(m_mutex);
    m_fixed = true;
    m_fixedMoment.weekday = weekday;
    m_fixedMoment.timeOfDay = timeOfDay;
    m_fixedMoment.text =
        "fixed " + std::to_string(weekday) + " " + std::to_string(timeOfDay.count());
}

std::vector<std::chrono::nanoseconds> RecordingClock::Adjustments() const {
    std::lock_guard lock(m_mutex);
    return m_adjustments;
}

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
        if (offset.count() != 0) {
            char shift[64];
            std::snprintf(shift, sizeof(shift), "%+.3fs", offset.count() / 1000.0);
            environment = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           std::string("FAKETIME=") + shift, "DONT_FAKE_MONOTONIC=1"};
        }
        if (!m_process.Start("/usr/sbin/chronyd",
                             {"-x", "-d", "-f", config, "-u", "root", "-L", "0"},
                             (fs::path(folder) / "chronyd.log").string(), environment)) {
            if (error)
                *error = "cannot start chronyd";
            return false;
        }
        SntpClient client;
        SntpClient::Sample sample;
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
    if (error)
        *error = "chronyd did not answer";
    return false;
}

} // namespace horalis::test
