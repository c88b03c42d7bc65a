#pragma once

#include <string>
#include <string_view>

namespace horalis {

// How much a daemon's message matters to whoever watches the service: the
// syslog priorities the journal reads.
enum class LinePriority : int { Error = 3, Warning = 4, Notice = 5 };

// A daemon's errors, start and stop also go to standard error, where a
// service manager collects them, whether the debug log is on or not. One
// line per message; under the journal it begins with the priority ("<3>"),
// which the journal takes as the entry's priority (and names the program
// itself); elsewhere with the program's name ("HoraSrv: "). The message
// text is the log line's.
void TellSupervisor(std::string_view program, LinePriority priority, std::string_view message);

// The line TellSupervisor writes, line break included.
std::string SupervisorLine(std::string_view program, LinePriority priority,
                           std::string_view message, bool journal);

} // namespace horalis
