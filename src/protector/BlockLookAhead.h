#pragma once

#include "core/TimeTemplate.h"

#include <chrono>
#include <optional>
#include <string>

namespace horalis {

// The start of the blocked period that follows an allowed moment.
struct UpcomingBlock {
    int weekday = 0;                    // the day it begins on, 0 = Sunday ... 6 = Saturday
    std::chrono::minutes timeOfDay{0};  // when it begins on that day
    std::chrono::seconds untilStart{0}; // from the moment looked from
};

// The first blocked minute of a liberal template that lists sites, within
// `lookAhead` (inclusive) of the moment `weekday`, `timeOfDay`; the look runs
// on into the next day's window, Saturday into Sunday. Nothing when the
// moment is already blocked, when no blocked minute comes within the look,
// when `lookAhead` is not positive, or when the template's periods change
// nothing: a restrictive one blocks at every moment, one without sites
// blocks nothing. Segment edges are whole minutes, so looking at the start of
// each minute finds every edge.
std::optional<UpcomingBlock> NextBlockWithin(const TTimeTemplate& timeTemplate, int weekday,
                                             std::chrono::seconds timeOfDay,
                                             std::chrono::minutes lookAhead);

// A time of day as the user reads it: "14:30".
std::string ClockText(std::chrono::minutes timeOfDay);

} // namespace horalis
