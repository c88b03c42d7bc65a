/*
 * Writes the server's log through a CappedTextLog, turning each message into one stamped line and
 * sending a batch of lines in a single write. Timestamps come from a per-thread cache that is
 * rebuilt once per second. LogSwitch turns the log on or off under a mutex, creating the log
 * folder when it is missing, and can store the choice in the settings file. LogReport also sends
 * its message to the service manager, whether the log is on or not.
 */
#include "server/ServerLog.h"

#include "core/IniFile.h"
#include "core/ThisProduct.h"
#include "platform/ServiceControl.h"
#include "platform/SystemClock.h"

#include <chrono>
#include <ctime>
#include <filesystem>

namespace horalis {

ServerLog::ServerLog(std::string logFileName, std::string settingsFile, std::string displayName,
                     std::string programVersion, std::string systemName)
    : m_logFileName(std::move(logFileName)), m_settingsFile(std::move(settingsFile)),
      m_displayName(std::move(displayName)), m_programVersion(std::move(programVersion)),
      m_systemName(std::move(systemName)),
      m_log(
          [this] {
              // The capped log is given these header lines as a function, so each new or cut-back
              // file gets the time of that moment and not the time of construction.
              const std::string now = Now();
              return std::vector<std::string>{std::string(67, '='),
                                              now + " - " + m_displayName + " v" + m_programVersion,
                                              now + " - Running on: " + m_systemName};
          },
          "\n", [](const std::string& fileName) { GrantEveryoneAccess(fileName); }) {}

std::string ServerLog::Now(std::chrono::system_clock::time_point moment) {
    // A busy server writes many lines a second: the text of a second is made
    // once per thread.
    thread_local std::time_t lastSecond = -1;
    thread_local std::string lastText;
    const std::time_t second = std::chrono::system_clock::to_time_t(moment);
    // Two calls at 10:00:05.1 and 10:00:05.9 give the same time_t, so the second call reuses the
    // text; the first call at 10:00:06 builds it again.
    if (second != lastSecond) {
        const std::tm local = platform::SystemClock().ToLocal(moment).calendar;
        char text[128];
        // The locale's short date and long time.
        const std::size_t length = std::strftime(text, sizeof text, "%x %X", &local);
        lastText.assign(text, length);
        lastSecond = second;
    }
    return lastText;
}

// The mutex keeps a switch and its settings-file write in one piece, so two concurrent
// LOG.ON/LOG.OFF commands cannot leave the log in one state and the file in the other.
bool ServerLog::LogSwitch(bool on, bool store, std::int64_t maxSize) {
    std::lock_guard lock(m_switchMutex);
    bool result = true;
    std::string fileName = m_logFileName;
    if (on) {
        switch (CappedTextLog::EnsureFolder(fileName)) {
        case CappedTextLog::FolderResult::Created:
            GrantEveryoneAccess(std::filesystem::path(fileName).parent_path().string());
            break;
        // With no folder the log is switched off, with no file and the default size, and the
        // stored "Debug" value becomes false to match.
        case CappedTextLog::FolderResult::Failed:
            on = false;
            fileName.clear();
            maxSize = DefaultDebugFileSize;
            result = false;
            break;
        case CappedTextLog::FolderResult::Existed:
            break;
        }
    }
    m_log.Configure(on, fileName, maxSize);
    // What is stored is the switch that took effect, which can be off even when on was asked for.
    if (store) {
        IniFile settings;
        settings.LoadFromFile(m_settingsFile);
        // The file may hold the proof texts: one we create is ours alone.
        settings.SetNewFilePermissions(IniFile::OwnerOnly);
        std::string error;
        const bool written =
            settings.WriteBool("Settings", "Debug", on) &&
            settings.WriteInteger("Settings", "DebugFileSize", static_cast<int>(maxSize)) &&
            settings.SaveToFile(m_settingsFile, &error);
        // The switch itself holds (an installed service may not rewrite its
        // settings): the answer follows it, the log says what is not kept.
        if (!written)
            LogReport(LinePriority::Warning, "Cannot keep the log setting in " + m_settingsFile +
                                                 ": " + error +
                                                 "; it lasts until the service stops");
    }
    // The result is false only when the folder could not be made; a failed settings write is
    // reported in the log but still returns true.
    return result;
}

std::string ServerLog::Line(std::chrono::system_clock::time_point time, std::string_view message,
                            std::string_view peer) {
    std::string line;
    if (!message.empty()) {
        line = Now(time) + " - ";
        if (!peer.empty())
            line.append("Connection: ").append(peer).append(" - ");
        line += message;
    }
    return line;
}

void ServerLog::LogWrite(std::string_view message, std::string_view peer) {
    // When the log is off this returns before anything is formatted, so no time text is built.
    if (!m_log.IsOn())
        return;
    m_log.Write(Line(std::chrono::system_clock::now(), message, peer));
}

void ServerLog::TellError(std::string_view message) {
    TellSupervisor(m_displayName, LinePriority::Error, message);
}

// The line is dropped when the log is off, but the service manager still gets the message.
void ServerLog::LogReport(LinePriority priority, std::string_view message) {
    LogWrite(message);
    TellSupervisor(m_displayName, priority, message);
}

void ServerLog::LogLines(const std::vector<SessionLogLine>& lines) {
    if (!m_log.IsOn() || lines.empty())
        return;
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& line : lines)
        texts.push_back(Line(line.time, line.message, line.peer));
    // The views point into texts, which lives until WriteLines returns.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    m_log.WriteLines(views);
}

} // namespace horalis
