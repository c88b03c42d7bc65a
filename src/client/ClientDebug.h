#pragma once

#include "core/ThisProduct.h"
#include "service/SupervisorLine.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace horalis {

// HoraCli.log: the debug log that the agent and the Protector (two processes,
// two users) both write, one whole line per append. Off by default; the
// "Debug" setting switches it (1 on, 2 on and verbose), "DebugFileSize" caps
// it (0: no cap). Lines:
//   HoraCli - <date time> - <message>
// A new or cut-back file, and the agent's start, begin with a rule of 67
// "=", the program's version and the system it runs on.
//
// The settings are process-wide; every function may be called from any thread.

// Where the log lives: the client's output folder, "HoraCli.log".
std::string DebugLogFileName();

// Reads "Debug" and "DebugFileSize" of section "Settings" from the settings
// file and switches the log (the Protector's way: the folder is the agent's).
void LoadDebugSettings(const std::string& settingsFile);

// Sets level and size limit. When logging is on, makes sure the output folder
// exists (creating it, open for reading by all); when that fails, logging
// goes off. With `writeBack`, stores both values in the settings file; false
// when that fails.
bool ApplyDebugSettings(int level, bool writeBack, std::int64_t sizeLimit,
                        const std::string& settingsFile);

// Who besides the agent writes the log; the agent (its owner) says so
// before the log opens, and again when it changes. A group id (>= 0): the
// file is the agent's and that group's, 0660, and the Protector runs with
// that group. -1: no such group, the file is open to everyone (0666). A
// process that never calls this (the Protector) leaves the rights alone.
void SetDebugLogGroup(long groupId);

// One message (an empty one writes an empty line); with `sessionHeader` the
// header block comes first. Failures lose the line, nothing more.
void DebugLog(std::string_view message, bool sessionHeader = false);
// A message that also goes to standard error for the service manager (see
// TellSupervisor), whether the log is on or not: errors, start and stop.
void DebugReport(LinePriority priority, std::string_view message, bool sessionHeader = false);

bool DebugLogOn();
bool DebugVerbose();
int DebugLevel();
std::int64_t DebugFileSize();

} // namespace horalis
