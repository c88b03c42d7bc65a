/*
 * Reads the job limits from the tuning file beside the program, falling back to the struct's
 * defaults key by key.
 */
#include "console/network/JobLimits.h"

#include "core/IniFile.h"

#include <filesystem>

namespace horalis {
namespace {

// A negative value such as -1 gives the fallback; 0 passes through and means no limit.
int ReadLimit(const IniFile& file, const char* section, const std::string& key, int fallback) {
    const int value = file.ReadInteger(section, key, fallback);
    return value < 0 ? fallback : value;
}

} // namespace

TJobLimits TJobLimits::ReadTuningFile(const std::string& programFolder) {
    TJobLimits limits;
    const IniFile file((std::filesystem::path(programFolder) / TuningFileName).string());
    limits.maxThreads = ReadLimit(file, "General", "Max Threads", limits.maxThreads);
    for (std::size_t i = 0; i < JobTypeCount; ++i) {
        const std::string key = std::string("Max ") + JobTypeName(static_cast<JobType>(i));
        limits.maxRunning[i] = ReadLimit(file, "Specific", key, limits.maxRunning[i]);
    }
    return limits;
}

} // namespace horalis
