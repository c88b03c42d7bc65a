/*
 * Tests the parts of SntpClient that need no network: building a request, converting between clock
 * time and 64-bit NTP timestamps across the 2036 era boundary, validating a server reply, and
 * computing offset and delay from the four timestamps. Reply builds a 48-byte packet with the
 * first byte and stratum given, and with big-endian originate, receive and transmit timestamps at
 * offsets 24, 32 and 40.
 */
#include "net/SntpClient.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

using namespace std::chrono;
using Clock = SntpClient::Clock;

std::array<std::uint8_t, 48> Reply(std::uint8_t first, std::uint8_t stratum,
                                   std::uint64_t originate, std::uint64_t receive,
                                   std::uint64_t transmit) {
    std::array<std::uint8_t, 48> packet{};
    packet[0] = first;
    packet[1] = stratum;
    auto put = [&](std::size_t offset, std::uint64_t value) {
        for (std::size_t i = 0; i < 8; ++i)
            packet[offset + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    };
    put(24, originate);
    put(32, receive);
    put(40, transmit);
    return packet;
}

// Version 4 sits in bits 3 to 5 and server mode 4 in bits 0 to 2, with leap indicator 0, which
// gives 0x24.
constexpr std::uint8_t ServerV4 = (4 << 3) | 4;

TEST(SntpClientTest, RequestIsVersion4ClientWithOurTransmitTime) {
    const auto packet = SntpClient::BuildRequest(0x0123456789ABCDEFULL);
    EXPECT_EQ(packet[0], 0x23); // leap 0, version 4, mode 3
    for (std::size_t i = 1; i < 40; ++i)
        EXPECT_EQ(packet[i], 0) << i;
    // Our transmit time must appear big-endian in bytes 40 to 47, the field a server echoes back
    // as originate.
    const std::array<std::uint8_t, 8> expected{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(packet[40 + i], expected[i]);
}

TEST(SntpClientTest, NtpTimeRoundTripsAndKnowsBothEras) {
    // 2026-12-12 00:00:00 UTC and a moment in the era after 2036.
    for (const std::int64_t unixSeconds : {1796947200LL, 2240000000LL, 0LL}) {
        const Clock::time_point moment{
            duration_cast<Clock::duration>(seconds(unixSeconds) + microseconds(250000))};
        const auto ntp = SntpClient::ToNtpTime(moment);
        const auto back = SntpClient::FromNtpTime(ntp);
        // Less than 2 ns of error is allowed, since a round trip through NTP's 2^-32 s fraction
        // can lose part of a nanosecond.
        EXPECT_LT(abs(duration_cast<nanoseconds>(back - moment).count()), 2) << unixSeconds;
    }
    // The NTP epoch's own second 0 belongs to 2036 (era 1), not 1900.
    EXPECT_EQ(duration_cast<seconds>(SntpClient::FromNtpTime(0).time_since_epoch()).count(),
              0x100000000LL - 2208988800LL);
    // The upper 32 bits are whole seconds since 1900, so the Unix epoch maps to 2208988800.
    EXPECT_EQ(SntpClient::ToNtpTime(Clock::time_point{}) >> 32, 2208988800ULL);
}

TEST(SntpClientTest, ValidReplyGivesItsTimes) {
    std::uint64_t receive = 0;
    std::uint64_t transmit = 0;
    int stratum = 0;
    const auto reply = Reply(ServerV4, 2, 77, 1000, 2000);
    // 77 is the transmit time of our request, so it must match the reply's originate field.
    ASSERT_TRUE(SntpClient::ParseReply(reply, 77, receive, transmit, stratum));
    EXPECT_EQ(receive, 1000u);
    EXPECT_EQ(transmit, 2000u);
    EXPECT_EQ(stratum, 2);
}

TEST(SntpClientTest, RefusesRepliesThatCannotBeTrusted) {
    struct Case {
        const char* what;
        std::array<std::uint8_t, 48> reply;
        std::size_t size;
    };
    // Each case changes one thing from a valid reply. These are: a mode other than server, version
    // 0, a mismatched originate, stratum 0 or 16, leap indicator 3, a zero transmit time, or 47
    // bytes instead of 48.
    const Case cases[] = {
        {"client mode", Reply((4 << 3) | 3, 2, 77, 1, 2), 48},
        {"broadcast mode", Reply((4 << 3) | 5, 2, 77, 1, 2), 48},
        {"version 0", Reply(4, 2, 77, 1, 2), 48},
        {"other request", Reply(ServerV4, 2, 78, 1, 2), 48},
        {"kiss of death", Reply(ServerV4, 0, 77, 1, 2), 48},
        {"stratum 16", Reply(ServerV4, 16, 77, 1, 2), 48},
        {"unsynchronised", Reply((3 << 6) | ServerV4, 2, 77, 1, 2), 48},
        {"no transmit time", Reply(ServerV4, 2, 77, 1, 0), 48},
        {"short", Reply(ServerV4, 2, 77, 1, 2), 47},
    };
    for (const auto& c : cases) {
        std::uint64_t receive = 0;
        std::uint64_t transmit = 0;
        int stratum = 0;
        std::string error;
        EXPECT_FALSE(SntpClient::ParseReply(std::span<const std::uint8_t>(c.reply.data(), c.size),
                                            77, receive, transmit, stratum, &error))
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(SntpClientTest, OffsetAndDelayCorrectForTheRoundTrip) {
    // Server 10 s ahead; 40 ms each way; 5 ms inside the server.
    const Clock::time_point t1{seconds(1000)};
    const auto t2 = t1 + milliseconds(40) + seconds(10);
    const auto t3 = t2 + milliseconds(5);
    const auto t4 = t1 + milliseconds(85);
    // The offset is ((t2 - t1) + (t3 - t4)) / 2 = (10.040 s + 9.960 s) / 2 = 10 s. The delay is
    // (t4 - t1) - (t3 - t2) = 85 ms - 5 ms = 80 ms.
    const auto sample = SntpClient::ComputeSample(t1, t2, t3, t4);
    EXPECT_EQ(sample.offset, seconds(10));
    EXPECT_EQ(sample.delay, milliseconds(80));
    // Behind instead of ahead.
    const auto behind = SntpClient::ComputeSample(t1, t1 + milliseconds(40) - seconds(3),
                                                  t1 + milliseconds(45) - seconds(3), t4);
    EXPECT_EQ(behind.offset, -seconds(3));
}

} // namespace
} // namespace horalis
