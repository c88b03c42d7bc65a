#pragma once

#include <cstddef>
#include <cstdint>

namespace horalis {

// What a job does to a PC. The name is also the key of its limit in the
// tuning file ("Max " + name).
enum class JobType : std::uint8_t {
    Communicate = 0, // status check
    Install = 1,
    Uninstall = 2,
    Refresh = 3,
};
inline constexpr std::size_t JobTypeCount = 4;

constexpr const char* JobTypeName(JobType type) {
    switch (type) {
    case JobType::Communicate:
        return "Communicate";
    case JobType::Install:
        return "Install";
    case JobType::Uninstall:
        return "Uninstall";
    case JobType::Refresh:
        return "Refresh";
    }
    return "";
}

// A computer as the job machinery drives it.
enum class ComputerStatus : std::uint8_t {
    Offline = 0, // did not answer
    Queued = 1,
    Online = 2, // answered
    Busy = 3,   // a job thread works on it
};

// What the current or queued job does to a computer.
enum class ComputerOperation : std::uint8_t {
    None = 0,
    Connecting = 1,
    Installing = 2,
    Removing = 3,
    BeingDeleted = 4,
};

// What the job list tells its owner; the values are those the console's
// window messages carry.
enum class JobNotification : int {
    JOB_FINISHED = 1126,
    JOB_STARTED = 1128,
    JOB_QUEUED = 1129,
};

} // namespace horalis
