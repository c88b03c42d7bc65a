// Any host can send the Protector's clock check a UDP datagram: takes any
// bytes as the reply to an SNTP request, and an accepted one through the
// time conversions and the offset computation as the clock check does.
//
// Input: one option byte, then the reply. With the option's low bit set the
// request's transmit time is the reply's originate time, so the fuzzer gets
// past the echo check; otherwise the request went out at a fixed time.
//
// Checked beyond not crashing: an accepted reply meets every rule the client
// states, and its times convert back to the same NTP timestamps.
#include "FuzzCheck.h"
#include "net/SntpClient.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

using horalis::SntpClient;

namespace {

std::uint64_t Big64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Whole nanoseconds survive the round trip through the 32-bit fraction only
// to within a nanosecond.
bool SameTime(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t difference = a > b ? a - b : b - a;
    return difference <= 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t option = data[0];
    const std::span<const std::uint8_t> reply(data + 1, size - 1);

    // 2024-01-01, with random low bits as the client sends it.
    std::uint64_t requestTransmit = ((3913056000ULL) << 32) | 0x1234ULL;
    if ((option & 1) && reply.size() >= 32)
        requestTransmit = Big64(reply.data() + 24);

    std::uint64_t receiveTime = 0;
    std::uint64_t transmitTime = 0;
    int stratum = -1;
    std::string error;
    if (!SntpClient::ParseReply(reply, requestTransmit, receiveTime, transmitTime, stratum,
                                &error)) {
        Check(!error.empty());
        return 0;
    }
    Check(reply.size() >= SntpClient::PacketSize);
    Check((reply[0] & 7) == 4);
    Check((reply[0] >> 6) != 3);
    Check(stratum >= 1 && stratum <= 15 && stratum == reply[1]);
    Check(transmitTime != 0 && transmitTime == Big64(reply.data() + 40));
    Check(receiveTime == Big64(reply.data() + 32));
    Check(Big64(reply.data() + 24) == requestTransmit);

    const auto t2 = SntpClient::FromNtpTime(receiveTime);
    const auto t3 = SntpClient::FromNtpTime(transmitTime);
    // Times within the two eras the client reads convert back.
    Check(SameTime(SntpClient::ToNtpTime(t2), receiveTime));
    Check(SameTime(SntpClient::ToNtpTime(t3), transmitTime));

    // The local clock: the request went out at t1 and the reply came back
    // up to a minute later, as the option's high bits say.
    const auto t1 = SntpClient::FromNtpTime(requestTransmit);
    const auto t4 = t1 + std::chrono::milliseconds((option >> 1) * 500);
    (void)SntpClient::ComputeSample(t1, t2, t3, t4);
    return 0;
}
