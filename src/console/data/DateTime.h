#pragma once

#include "db/Statement.h"

#include <chrono>
#include <string>

namespace horalis {

// A moment as the console keeps it: the time-point of the system clock; the
// zero value means "never" (stored as NULL).
using TDateTime = std::chrono::system_clock::time_point;

inline TDateTime Now() {
    return std::chrono::system_clock::now();
}
inline bool IsSet(TDateTime moment) {
    return moment != TDateTime{};
}

// The database keeps local times without a zone, as the console shows them.
db::Statement::Timestamp ToTimestamp(TDateTime moment);
TDateTime FromTimestamp(const db::Statement::Timestamp& stamp);

// "dd/mm/yyyy hh:mm:ss" in local time, the form of the status lines.
std::string DateTimeText(TDateTime moment);

} // namespace horalis
