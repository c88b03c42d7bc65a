#pragma once

#include "core/CappedTextLog.h"
#include "server/SessionHandler.h"
#include "service/SupervisorLine.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace horalis {

// HoraSrv.log: off by default, switched by the "Debug" setting at start and
// by "LOG.ON"/"LOG.OFF" at run time, cut back at its size limit. Lines:
//   <time> - <message>
//   <time> - Connection: <peer> - <message>
// A new or cut-back file starts with a rule of 67 "=", the program and its
// version, and the system it runs on.
class ServerLog : public ISessionLog {
public:
    // `logFileName`: where the log goes when on. `settingsFile`: where a
    // stored switch goes (section "Settings", keys "Debug", "DebugFileSize").
    ServerLog(std::string logFileName, std::string settingsFile, std::string displayName,
              std::string programVersion, std::string systemName);

    bool LogSwitch(bool on, bool store, std::int64_t maxSize) override;
    void LogWrite(std::string_view message, std::string_view peer = {}) override;
    void LogLines(const std::vector<SessionLogLine>& lines) override;
    bool WantsLines() const override { return m_log.IsOn(); }
    void TellError(std::string_view message) override;
    // A line that the service manager also gets (standard error), whether
    // the log is on or not: errors, start and stop.
    void LogReport(LinePriority priority, std::string_view message);

    bool IsOn() const { return m_log.IsOn(); }
    // The local date and time as this system writes them.
    static std::string
    Now(std::chrono::system_clock::time_point moment = std::chrono::system_clock::now());

private:
    static std::string Line(std::chrono::system_clock::time_point time, std::string_view message,
                            std::string_view peer);

    const std::string m_logFileName;
    const std::string m_settingsFile;
    const std::string m_displayName;
    const std::string m_programVersion;
    const std::string m_systemName;
    std::mutex m_switchMutex; // one switch (and settings file write) at a time
    CappedTextLog m_log;
};

} // namespace horalis
