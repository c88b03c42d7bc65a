#include "service/SupervisorLine.h"

#include "platform/Processes.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace horalis {

std::string SupervisorLine(std::string_view program, LinePriority priority,
                           std::string_view message, bool journal) {
    std::string line;
    if (journal)
        line = "<" + std::to_string(static_cast<int>(priority)) + ">";
    else
        line.append(program).append(": ");
    const std::size_t start = line.size();
    line.append(message);
    // One message, one entry: a break inside would start a new one.
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '\n', ' ');
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '\r', ' ');
    line += '\n';
    return line;
}

void TellSupervisor(std::string_view program, LinePriority priority, std::string_view message) {
    // Where standard error leads does not change while we run.
    static const bool journal = platform::Processes().StandardErrorIsJournal();
    static std::mutex mutex;
    try {
        const std::string line = SupervisorLine(program, priority, message, journal);
        std::lock_guard lock(mutex);
        // Standard error is unbuffered: the line leaves in one write.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // A report is never worth a failure of its caller.
    }
}

} // namespace horalis
