/*
 * Checks NextBlockWithin, which takes a template, a weekday, a time of day and a look-ahead, and
 * returns the start of the next blocked segment inside that look-ahead or nothing. Templates come
 * from Blocking, which blocks one span of one day. Each row of the case table pairs one of these
 * templates with a moment and the block it expects. The rows cover the inclusive edge of the
 * look-ahead, the wrap past midnight and past the end of the week, segment lengths other than 30
 * minutes, a day not divided evenly, and templates that can never give a block.
 */
#include "protector/BlockLookAhead.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

using namespace std::chrono;

// Weekdays are numbered from Sunday as 0, so Saturday, 6, wraps to Sunday, 0.
constexpr int Sunday = 0;
constexpr int Tuesday = 2;
constexpr int Wednesday = 3;
constexpr int Saturday = 6;

// Time of day as seconds since midnight; At(14, 27, 30) is 52050 seconds.
constexpr seconds At(int hour, int minute, int second = 0) {
    return hours(hour) + minutes(minute) + seconds(second);
}

// A liberal template listing a site, with `segmentMinutes` segments, allowed
// except on `day` in the segments that begin in [from, to).
TTimeTemplate Blocking(int day, seconds from, seconds to, int segmentMinutes = 30) {
    TTimeTemplate result;
    result.URLs() = {"alpha"};
    result.SetSegmentMinutes(segmentMinutes);
    for (int d = 0; d < TTimeTemplate::DayCount; ++d) {
        auto* window = result.Days(d);
        for (int segment = 0; segment < window->SegmentCount(); ++segment) {
            const minutes start(segment * window->SegmentMinutes());
            // A segment is blocked only on the given day, and only when its start lies in [from,
            // to). With 30-minute segments, from 14:30 to 15:00 blocks segment 29 alone, which
            // starts at 870 minutes; segment 30 starts at 900 and is not below to.
            window->SetAllowed(segment, d != day || start < from || start >= to);
        }
    }
    return result;
}

// The fields the test compares on the returned block.
struct Expected {
    int weekday;
    seconds timeOfDay;
    seconds untilStart;
};

TEST(BlockLookAheadTest, NextBlockWithinTheLookAhead) {
    const auto afternoon = Blocking(Wednesday, At(14, 30), At(15, 0));
    auto noSites = afternoon;
    noSites.URLs().clear();
    auto restrictive = afternoon;
    restrictive.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    // From 9:00 with a day-long look-ahead, the earlier 14:30 block is the one returned, 5.5 hours
    // or 19800 seconds away.
    auto evening = Blocking(Wednesday, At(18, 0), At(19, 0));
    evening.Days(Wednesday)->SetAllowed(29, false); // and 14:30 to 15:00 before it
    const auto wednesdayNight = Blocking(Wednesday, At(0, 0), At(1, 0));
    const auto sundayMorning = Blocking(Sunday, At(0, 0), At(8, 0));
    // Blocked early on Saturday only; seen from Saturday night, the next five minutes fall on an
    // open Sunday, so that row expects nothing.
    const auto saturdayMorning = Blocking(Saturday, At(0, 0), At(8, 0));
    // With 15-minute segments the blocked starts are 14:15, 14:30 and 14:45; from 14:10 the first
    // is exactly 300 seconds away.
    const auto quarters = Blocking(Wednesday, At(14, 15), At(15, 0), 15);
    // 41 segments of 35 minutes end at 23:55; the rest of the day reads blocked.
    const auto uneven = Blocking(Wednesday, At(0, 0), At(0, 0), 35);
    // Rows that expect no block use this empty value.
    const std::optional<Expected> none;

    struct Case {
        const char* what;
        // A reference, so the templates above must outlive the table.
        const TTimeTemplate& timeTemplate;
        int weekday;
        seconds now;
        minutes lookAhead;
        std::optional<Expected> expected;
    };
    // From 14:25 the block is exactly 300 seconds away and is found; from 14:24:59 it is 301
    // seconds away and is not, so the look-ahead bound is inclusive. A moment already inside the
    // blocked segment, a look-ahead of zero, a template without sites and a restrictive template
    // all give nothing.
    const Case cases[] = {
        {"already blocked now", afternoon, Wednesday, At(14, 40), minutes(5), none},
        {"block in 3 min", afternoon, Wednesday, At(14, 27), minutes(5),
         Expected{Wednesday, At(14, 30), seconds(180)}},
        {"block in 2.5 min", afternoon, Wednesday, At(14, 27, 30), minutes(5),
         Expected{Wednesday, At(14, 30), seconds(150)}},
        {"block in 10 min, 5 ahead", afternoon, Wednesday, At(14, 20), minutes(5), none},
        {"block just the look-ahead away", afternoon, Wednesday, At(14, 25), minutes(5),
         Expected{Wednesday, At(14, 30), seconds(300)}},
        {"a second further", afternoon, Wednesday, At(14, 24, 59), minutes(5), none},
        {"across midnight", wednesdayNight, Tuesday, At(23, 58), minutes(5),
         Expected{Wednesday, At(0, 0), seconds(120)}},
        {"Saturday into Sunday", sundayMorning, Saturday, At(23, 57, 30), minutes(5),
         Expected{Sunday, At(0, 0), seconds(150)}},
        {"Saturday night, Sunday open", saturdayMorning, Saturday, At(23, 57, 30), minutes(5),
         none},
        {"15-minute segments", quarters, Wednesday, At(14, 10), minutes(5),
         Expected{Wednesday, At(14, 15), seconds(300)}},
        {"day not divided evenly", uneven, Wednesday, At(23, 52), minutes(5),
         Expected{Wednesday, At(23, 55), seconds(180)}},
        {"the first of two blocks", evening, Wednesday, At(9, 0), minutes(24 * 60),
         Expected{Wednesday, At(14, 30), seconds(19800)}},
        {"no sites", noSites, Wednesday, At(14, 27), minutes(5), none},
        {"restrictive template", restrictive, Wednesday, At(14, 27), minutes(5), none},
        {"warning off", afternoon, Wednesday, At(14, 27), minutes(0), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto block = NextBlockWithin(c.timeTemplate, c.weekday, c.now, c.lookAhead);
        // Presence is asserted first, so expected is dereferenced below only when both hold a
        // value.
        ASSERT_EQ(block.has_value(), c.expected.has_value());
        if (!block)
            continue;
        EXPECT_EQ(block->weekday, c.expected->weekday);
        EXPECT_EQ(block->timeOfDay, c.expected->timeOfDay);
        EXPECT_EQ(block->untilStart, c.expected->untilStart);
    }
}

} // namespace
} // namespace horalis
