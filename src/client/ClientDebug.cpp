/*
 * Keeps one process-wide debug log state: level, sharing rule, size limit and a CappedTextLog,
 * held in a function-local static reached through State(). Settings arrive through
 * LoadDebugSettings or ApplyDebugSettings, and both pass through Switch, which normalises the
 * level and reconfigures the log. SetDebugLogGroup changes who shares the file and applies the
 * change to a file already present. DebugLog prefixes each line with the program name and local
 * time, and DebugReport also hands the message to TellSupervisor.
 */
#include "client/ClientDebug.h"

#include "core/CappedTextLog.h"
#include "core/IniFile.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "platform/ServiceControl.h"
#include "platform/SystemClock.h"
#include "platform/SystemInfo.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

namespace horalis {
namespace fs = std::filesystem;

namespace {

// Computed once on first call: the executable's file name, or ClientProgramName when the path
// yields none.
std::string ProgramName() {
    static const std::string name =
        fs::path(platform::FileSystem().ExecutablePath()).filename().string();
    return name.empty() ? std::string(ClientProgramName) : name;
}

std::string Now() {
    const std::tm local =
        platform::SystemClock().ToLocal(std::chrono::system_clock::now()).calendar;
    char text[128];
    // The locale's short date and long time.
    const std::size_t length = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, length);
}

// Gives "<program> - <date time> - ", the prefix of every stamped line.
std::string Stamp() {
    return ProgramName() + " - " + Now() + " - ";
}

// Declared ahead so DebugState's sharing callback can call State() while the type is still
// incomplete.
struct DebugState;
DebugState& State();

// How the agent shares the file with the Protector; see SetDebugLogGroup.
constexpr long RightsLeftAlone = -2;
constexpr long OpenToEveryone = -1;

// -2 and any other negative value below -1 fall through unchanged; a group id of 0 or more gets a
// group grant.
void ShareLogFile(const std::string& fileName, long sharing) {
    if (sharing == OpenToEveryone)
        GrantEveryoneAccess(fileName, true);
    else if (sharing >= 0)
        platform::ServiceControl().GrantGroupAccess(fileName, sharing);
}

// The fields are atomics so any thread can read or switch them. The header builder yields three
// lines: a rule of 67 "=", the version line and the system line.
struct DebugState {
    std::atomic<int> level{0};
    std::atomic<long> sharing{RightsLeftAlone};
    std::atomic<std::int64_t> sizeLimit{DefaultDebugFileSize};
    CappedTextLog log{
        [] {
            const std::string version = FileVersionText(platform::FileSystem().ExecutablePath());
            return std::vector<std::string>{
                std::string(67, '='), ProgramName() + " - " + Now() + " -  Version " + version,
                Stamp() + "Running on: " + platform::SystemInfo().OSDisplayName()};
        },
        "\n",
        // The Protector, running as the desktop user, appends to this file
        // too; only the agent (its owner) can and needs to open it up. A
        // new file (the first, or one that replaced a moved one) gets its
        // rights before its first line.
        [](const std::string& fileName) { ShareLogFile(fileName, State().sharing); },
        [](const std::string& fileName) {
            return platform::FileSystem().OpenForAppending(fileName);
        }};
};

// Built on first use; C++ makes the initialisation of a function-local static thread-safe.
DebugState& State() {
    static DebugState state;
    return state;
}

void Switch(int level, std::int64_t sizeLimit) {
    auto& state = State();
    // A negative or unknown level from the settings becomes 0, which turns the log off.
    if (level != 1 && level != 2)
        level = 0;
    state.level = level;
    state.sizeLimit = sizeLimit;
    state.log.Configure(level != 0, DebugLogFileName(), sizeLimit);
}

} // namespace

std::string DebugLogFileName() {
    // Gives "<data folder><ClientProgramName>/<ClientProgramName>.log".
    return ProductDataFolder() + ClientProgramName + "/" + ClientProgramName + ".log";
}

void LoadDebugSettings(const std::string& settingsFile) {
    IniFile settings;
    settings.LoadFromFile(settingsFile);
    Switch(settings.ReadInteger("Settings", "Debug", 0),
           settings.ReadInteger("Settings", "DebugFileSize", DefaultDebugFileSize));
}

bool ApplyDebugSettings(int level, bool writeBack, std::int64_t sizeLimit,
                        const std::string& settingsFile) {
    if (level == 1 || level == 2) {
        const std::string fileName = DebugLogFileName();
        // The folder is checked only when logging turns on. A newly created folder is opened to
        // everyone, and on failure the level 0 and default size are what Switch applies and what
        // gets written back.
        switch (CappedTextLog::EnsureFolder(fileName)) {
        case CappedTextLog::FolderResult::Created:
            GrantEveryoneAccess(fs::path(fileName).parent_path().string());
            break;
        case CappedTextLog::FolderResult::Failed:
            level = 0;
            sizeLimit = DefaultDebugFileSize;
            break;
        case CappedTextLog::FolderResult::Existed:
            break;
        }
    }
    Switch(level, sizeLimit);
    if (!writeBack)
        return true;
    IniFile settings;
    settings.LoadFromFile(settingsFile);
    // The size is narrowed to int for the settings file, and the chain stops at the first failing
    // write.
    return settings.WriteInteger("Settings", "Debug", level) &&
           settings.WriteInteger("Settings", "DebugFileSize", static_cast<int>(sizeLimit)) &&
           settings.SaveToFile(settingsFile);
}

void SetDebugLogGroup(long groupId) {
    const long sharing = groupId >= 0 ? groupId : OpenToEveryone;
    // exchange returns the old rule, so setting the same rule again does nothing.
    if (State().sharing.exchange(sharing) == sharing)
        return;
    // A file already there takes the new rule at once, not at its next opening.
    const std::string fileName = DebugLogFileName();
    std::error_code error;
    // symlink_status does not follow a link, so a link at the log's path gets no rights; an error
    // also leaves the file untouched.
    if (fs::is_regular_file(fs::symlink_status(fileName, error)))
        ShareLogFile(fileName, sharing);
}

void DebugLog(std::string_view message, bool sessionHeader) {
    auto& state = State();
    if (state.level == 0)
        return;
    // An empty message is written without a stamp, as a bare empty line.
    const std::string line = message.empty() ? std::string() : Stamp() + std::string(message);
    state.log.Write(line, sessionHeader);
}

void DebugReport(LinePriority priority, std::string_view message, bool sessionHeader) {
    DebugLog(message, sessionHeader);
    // Called whatever the level, so the supervisor gets the message even while the log is off.
    TellSupervisor(ProgramName(), priority, message);
}

bool DebugLogOn() {
    return State().level != 0;
}

bool DebugVerbose() {
    return State().level == 2;
}

int DebugLevel() {
    return State().level;
}

std::int64_t DebugFileSize() {
    return State().sizeLimit;
}

} // namespace horalis
