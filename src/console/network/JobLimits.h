#pragma once

#include "console/network/JobTypes.h"

#include <array>
#include <string>

namespace horalis {

// How many job threads may be alive and how many jobs of each type may run
// at once; 0 means no limit. The console reads them from its tuning file,
// "TuneApp.ini" beside its program: section "General", key "Max Threads";
// section "Specific", one key per job type ("Max Communicate", ...).
struct TJobLimits {
    static constexpr const char* TuningFileName = "TuneApp.ini";

    int maxThreads = 30;
    // By JobType: Communicate, Install, Uninstall, Refresh.
    std::array<int, JobTypeCount> maxRunning{30, 20, 30, 20};

    int MaxRunning(JobType type) const { return maxRunning[static_cast<std::size_t>(type)]; }

    // The limits of the tuning file in `programFolder`; the defaults for a
    // missing file, key or unreadable value, and for negative ones.
    static TJobLimits ReadTuningFile(const std::string& programFolder);
};

} // namespace horalis
