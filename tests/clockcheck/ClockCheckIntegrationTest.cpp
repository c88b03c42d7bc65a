/*
 * Exercises SntpClient and ClockCheck against a real chronyd, started by TimeServerProcess, whose
 * clock libfaketime shifts 90.5 s ahead. A RecordingClock takes the system clock's place, so
 * adjustments are only recorded and shifted into its own Now. Every test gets a fresh fixture, and
 * ClockCheck's log lines are collected in m_lines. The tests cover a direct query, failing over
 * past a port nobody answers on, no server answering at all, and an adjustment the clock refuses.
 */
#include "clockcheck/ClockCheck.h"

#include "clockcheck/ClockTestSupport.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

using namespace std::chrono;

// A real chronyd on loopback whose clock runs 90.5 s ahead of ours.
class ClockCheckIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // 90500 ms is 90.5 s. Asserting here makes a chronyd that never answers fail the test
        // before its body runs.
        ASSERT_TRUE(m_ahead.Start(m_folder.File("ahead"), milliseconds(90500), &error)) << error;
    }

    test::TempFolder m_folder{"horalis-clock"};
    test::TimeServerProcess m_ahead;
    test::RecordingClock m_clock;
    std::vector<std::string> m_lines;
    // Declared after m_lines, so the captured this always finds the vector already built.
    ClockCheck::Log m_log = [this](const std::string& line) { m_lines.push_back(line); };
};

TEST_F(ClockCheckIntegrationTest, QueryMeasuresTheServersOffset) {
    SntpClient client;
    SntpClient::Sample sample;
    std::string error;
    ASSERT_TRUE(client.Query("127.0.0.1", m_ahead.Port(), milliseconds(250), sample, &error))
        << error;
    // The 0.2 s tolerance leaves room for the round trip and the timing of faketime.
    EXPECT_NEAR(duration<double>(sample.offset).count(), 90.5, 0.2);
    EXPECT_GE(sample.delay.count(), 0);
    EXPECT_LT(sample.delay, milliseconds(250));
    // Stratum 10 is the "local stratum 10" that TimeServerProcess writes into chrony.conf.
    EXPECT_EQ(sample.stratum, 10);
}

TEST_F(ClockCheckIntegrationTest, SilentServerIsSkippedAndTheAnsweringOneSetsTheClock) {
    // A free UDP port has nothing bound to it, so a query sent there gets no SNTP answer.
    const std::string silent = "127.0.0.1:" + std::to_string(test::FreeUdpPort());
    ClockCheck::Settings settings;
    settings.timeServers = {silent, m_ahead.Entry()};
    ClockCheck check(m_clock, settings);
    std::atomic<bool> clockBeingSet{false};

    ASSERT_TRUE(check.Run(m_log, clockBeingSet));
    ASSERT_EQ(m_clock.Adjustments().size(), 1u);
    EXPECT_NEAR(duration<double>(m_clock.Adjustments()[0]).count(), 90.5, 0.2);
    // Raised for the change it caused; the loop lowers it when it sees the change.
    EXPECT_TRUE(clockBeingSet);
    // The server that answered is asked first next time.
    EXPECT_EQ(check.Servers(), (std::vector<std::string>{m_ahead.Entry(), silent}));
    ASSERT_EQ(m_lines.size(), 3u);
    EXPECT_EQ(m_lines[0], "   Checking server: 127.0.0.1");
    EXPECT_EQ(m_lines[1], "   Checking server: 127.0.0.1");
    EXPECT_EQ(m_lines[2].rfind("Clock Adjusted by Time Server: 127.0.0.1  Before: ", 0), 0u)
        << m_lines[2];

    // Our clock now agrees with the server's: a second check moves it by little.
    m_lines.clear();
    clockBeingSet = false;
    ASSERT_TRUE(check.Run(m_log, clockBeingSet));
    ASSERT_EQ(m_clock.Adjustments().size(), 2u);
    // The first adjustment already shifted RecordingClock::Now by about 90.5 s, so the second
    // measured offset is close to zero.
    EXPECT_LT(abs(duration<double>(m_clock.Adjustments()[1]).count()), 0.2);
    EXPECT_EQ(m_lines.size(), 2u); // the answering server was tried first
}

TEST_F(ClockCheckIntegrationTest, NoServerAnsweringLeavesTheClockAndTheFlagAlone) {
    ClockCheck::Settings settings;
    settings.timeServers = {"127.0.0.1:" + std::to_string(test::FreeUdpPort())};
    ClockCheck check(m_clock, settings);
    std::atomic<bool> clockBeingSet{false};
    EXPECT_FALSE(check.Run(m_log, clockBeingSet));
    EXPECT_FALSE(clockBeingSet);
    EXPECT_TRUE(m_clock.Adjustments().empty());
}

TEST_F(ClockCheckIntegrationTest, ARefusedSettingLowersTheFlagAgain) {
    ClockCheck::Settings settings;
    settings.timeServers = {m_ahead.Entry()};
    ClockCheck check(m_clock, settings);
    // With refusal on, AdjustTime returns false. The flag raised for the attempt must then be
    // lowered again.
    m_clock.SetRefuse(true);
    std::atomic<bool> clockBeingSet{false};
    EXPECT_FALSE(check.Run(m_log, clockBeingSet));
    EXPECT_FALSE(clockBeingSet);
}

} // namespace
} // namespace horalis
