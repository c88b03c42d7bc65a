/*
 * Tests BlockWarning::Check. Given the template and the current moment, it warns the user once
 * before each blocked period that starts within its look-ahead, five minutes here. The fixture
 * blocks 14:30 to 15:00 on every day and records notifications and both log levels. One test walks
 * through a period and the next day's period. The other shows a missing notification service being
 * retried at each check and reported only once.
 */
#include "protector/BlockWarning.h"

#include "protector/RecordingNotifications.h"

#include <gtest/gtest.h>

#include <memory>

namespace horalis {
namespace {

using namespace std::chrono;

constexpr int Wednesday = 3;
constexpr int Thursday = 4;

using test::RecordingNotifications;

class BlockWarningTest : public ::testing::Test {
protected:
    BlockWarningTest() {
        // Blocked 14:30-15:00 on every day, allowed otherwise.
        m_template.URLs() = {"alpha"};
        // 48 segments of 30 minutes; segment 29 starts at 870 minutes.
        for (int day = 0; day < TTimeTemplate::DayCount; ++day)
            for (int segment = 0; segment < 48; ++segment)
                m_template.Days(day)->SetAllowed(segment, segment != 29);
    }

    // One check at the given moment, collecting normal and verbose log lines apart.
    void Look(int weekday, seconds timeOfDay) {
        m_warning.Check(
            m_template, platform::LocalMoment{weekday, timeOfDay, ""},
            [this](const std::string& line) { m_lines.push_back(line); },
            [this](const std::string& line) { m_verbose.push_back(line); });
    }

    // Declared before m_warning so it is initialized first, since m_warning's initializer uses it.
    std::shared_ptr<RecordingNotifications::State> m_state =
        std::make_shared<RecordingNotifications::State>();
    BlockWarning m_warning{std::make_unique<RecordingNotifications>(m_state), minutes(5)};
    TTimeTemplate m_template;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_verbose;
};

// The recorded notice: title, a bar, then the body.
const std::string WarningAt1430 =
    "Some web sites will be blocked at 14:30 | From 14:30 browser windows that show sites "
    "blocked for you will be closed, so finish up there in time.";

TEST_F(BlockWarningTest, OncePerBlockedPeriod) {
    Look(Wednesday, hours(14) + minutes(20)); // ten minutes ahead: not yet
    EXPECT_TRUE(m_state->shown.empty());
    // Four minutes ahead, so this check warns; the two checks after it are for the same period and
    // stay silent.
    Look(Wednesday, hours(14) + minutes(26));
    Look(Wednesday, hours(14) + minutes(27));
    Look(Wednesday, hours(14) + minutes(29) + seconds(59));
    EXPECT_EQ(m_state->shown, std::vector<std::string>{WarningAt1430});
    EXPECT_EQ(m_lines,
              std::vector<std::string>{"Warned the user: Some web sites will be blocked at 14:30"});
    Look(Wednesday, hours(14) + minutes(31)); // the block is on
    Look(Wednesday, hours(16));
    // A new period a day on, so it is warned of again.
    Look(Thursday, hours(14) + minutes(26)); // the next day's block
    EXPECT_EQ(m_state->shown, (std::vector<std::string>{WarningAt1430, WarningAt1430}));
    EXPECT_TRUE(m_verbose.empty());
}

TEST_F(BlockWarningTest, WithoutAServiceItTriesAgainAndSaysWhyOnce) {
    m_state->available = false;
    Look(Wednesday, hours(14) + minutes(26));
    Look(Wednesday, hours(14) + minutes(27));
    // Each check tried the service, but the reason is logged only once.
    EXPECT_EQ(m_state->attempts, 2);
    EXPECT_EQ(m_verbose, std::vector<std::string>{"No warning shown: no service"});
    EXPECT_TRUE(m_lines.empty());
    m_state->available = true; // e.g. the session's service started late
    Look(Wednesday, hours(14) + minutes(28));
    Look(Wednesday, hours(14) + minutes(29));
    EXPECT_EQ(m_state->shown, std::vector<std::string>{WarningAt1430});
    // Only the first check with a service showed the warning; the check after it made no further
    // attempt.
    EXPECT_EQ(m_state->attempts, 3);
}

} // namespace
} // namespace horalis
