/*
 * Works out how soon an allowed moment under a time template turns blocked, stepping forward
 * minute by minute through the day windows, and formats minutes of the day as clock text.
 */
#include "protector/BlockLookAhead.h"

#include <algorithm>
#include <cstdio>

namespace horalis {
namespace {

constexpr int MinutesPerDay = 24 * 60;

bool AllowedAt(const TTimeTemplate& timeTemplate, int weekday, std::chrono::seconds timeOfDay) {
    // The double modulo maps any weekday, negative ones included, into 0..6: -1 becomes 6 and 7
    // becomes 0.
    const TTimeWindow* day = timeTemplate.Days(((weekday % 7) + 7) % 7);
    return day != nullptr && day->IsAllowedAt(timeOfDay);
}

} // namespace

std::optional<UpcomingBlock> NextBlockWithin(const TTimeTemplate& timeTemplate, int weekday,
                                             std::chrono::seconds timeOfDay,
                                             std::chrono::minutes lookAhead) {
    using namespace std::chrono;
    if (lookAhead <= minutes(0) || timeTemplate.IsRestrictive() || timeTemplate.URLs().empty())
        return std::nullopt;
    // A leap second reads as the day's last second.
    const seconds now = std::clamp(timeOfDay, seconds(0), seconds(MinutesPerDay * 60 - 1));
    if (!AllowedAt(timeTemplate, weekday, now))
        return std::nullopt;
    // Example: Saturday (6) at 23:59:30 with a five-minute look. The first step is minute 1440, 30
    // s ahead, which is day 7 at minute 0, so Sunday's window is read. Each step adds 60 s to
    // until, so the loop ends.
    for (auto minute = duration_cast<minutes>(now) + minutes(1);; ++minute) {
        const seconds until = minute - now;
        if (until > lookAhead)
            return std::nullopt;
        const int day = weekday + static_cast<int>(minute.count() / MinutesPerDay);
        const minutes startOfDay(minute.count() % MinutesPerDay);
        if (!AllowedAt(timeTemplate, day, startOfDay))
            return UpcomingBlock{((day % 7) + 7) % 7, startOfDay, until};
    }
}

std::string ClockText(std::chrono::minutes timeOfDay) {
    const auto minutes = timeOfDay.count();
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d", static_cast<int>(minutes / 60 % 24),
                  static_cast<int>(minutes % 60));
    return text;
}

} // namespace horalis
