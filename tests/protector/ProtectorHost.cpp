// Runs the Protector library as its own process for the integration tests,
// as HoraCli /P does, but with a clock that records adjustments instead of
// setting the machine's clock, and with control codes written to a file.
// The settings file is read as HoraCli /P reads it; its keys win over
// --interval. --moment fixes the local weekday (0 = Sunday) and time of day
// (seconds since midnight) that the Protector sees.
//
//   horalis_protector_host --output DIR --log FILE --controls FILE
//       [--settings FILE] [--level N] [--display D] [--interval MS] [--no-set]
//       [--moment WEEKDAY:SECONDS]
#include "core/CappedTextLog.h"
#include "core/FileUtils.h"
#include "platform/SystemClock.h"
#include "protector/Protector.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace {

class RecordingClock final : public horalis::platform::ISystemClock {
public:
    RecordingClock(bool maySet, std::string controls)
        : m_maySet(maySet), m_controls(std::move(controls)) {}
    std::chrono::system_clock::time_point Now() const override {
        std::lock_guard lock(m_mutex);
        return std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(m_shift);
    }
    horalis::platform::LocalMoment
    ToLocal(std::chrono::system_clock::time_point moment) const override {
        if (m_fixed)
            return *m_fixed;
        return horalis::platform::SystemClock().ToLocal(moment);
    }
    // Before the Protector runs.
    void Fix(int weekday, std::chrono::seconds timeOfDay) {
        m_fixed = horalis::platform::LocalMoment{weekday, timeOfDay, "fixed moment"};
    }
    bool MaySetTime() const override { return m_maySet; }
    bool AdjustTime(std::chrono::nanoseconds offset, std::string*) override {
        std::lock_guard lock(m_mutex);
        m_shift += offset;
        std::ofstream(m_controls, std::ios::app) << "ADJUST " << offset.count() << "\n";
        return true;
    }

private:
    mutable std::mutex m_mutex;
    bool m_maySet;
    std::string m_controls;
    std::optional<horalis::platform::LocalMoment> m_fixed;
    std::chrono::nanoseconds m_shift{0};
};

} // namespace

int main(int argc, char** argv) {
    horalis::ProtectorOptions options;
    std::string logFile;
    std::string controls;
    bool maySet = true;
    std::string moment;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--no-set") {
            maySet = false;
            continue;
        }
        ++i;
        if (arg == "--output")
            options.outputFolder = next;
        else if (arg == "--settings")
            options.settingsFile = next;
        else if (arg == "--log")
            logFile = next;
        else if (arg == "--controls")
            controls = next;
        else if (arg == "--level")
            options.debugLevel = std::stoi(next);
        else if (arg == "--display")
            options.display = next;
        else if (arg == "--interval")
            options.passInterval = std::chrono::milliseconds(std::stoi(next));
        else if (arg == "--moment")
            moment = next;
    }
    horalis::ReadProtectorSettings(options.settingsFile, options);
    horalis::CappedTextLog log({}, "\n");
    log.Configure(!logFile.empty(), logFile, 0);
    options.debugLog = [&log](const std::string& line) { log.Write(line); };
    options.sendServiceControl = [&controls](int code) {
        std::ofstream(controls, std::ios::app) << "CONTROL " << code << "\n";
        return true;
    };
    // No agent watches this Protector: its signs of life go nowhere.
    options.signOfLife = [] {};
    RecordingClock clock(maySet, controls);
    const auto colon = moment.find(':');
    if (colon != std::string::npos)
        clock.Fix(std::stoi(moment.substr(0, colon)),
                  std::chrono::seconds(std::stoi(moment.substr(colon + 1))));
    options.clock = &clock;
    return horalis::RunProtector(options);
}
