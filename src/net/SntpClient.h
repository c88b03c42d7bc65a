#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace horalis {

// An SNTP (version 4) client for one server: one request, one reply, the
// clock offset corrected for the round trip.
//
// A reply counts only when it comes from the server asked (the socket is
// connected to it), is a server reply, carries a stratum from 1 to 15 (0 is
// a refusal), is not flagged unsynchronised, has a transmit time, and echoes
// our request's transmit time as its originate time. The request's transmit
// time carries random low bits so that a forged reply must have seen it.
class SntpClient {
public:
    using Clock = std::chrono::system_clock;
    using NowFunction = std::function<Clock::time_point()>;
    static constexpr std::size_t PacketSize = 48;
    static constexpr std::uint16_t DefaultPort = 123;
    // Seconds from the NTP epoch (1900) to the Unix epoch (1970).
    static constexpr std::uint64_t UnixEpochOffset = 2208988800ULL;

    struct Sample {
        std::chrono::nanoseconds offset{0}; // add to the local clock to get the server's time
        std::chrono::nanoseconds delay{0};  // round trip minus the server's own time
        int stratum = 0;
    };

    // `now` reads the local clock whose offset is measured.
    explicit SntpClient(NowFunction now = [] { return Clock::now(); });

    // Asks `host` (a name or an IPv4 address) on `port`, waiting at most
    // `timeout` for a valid reply after sending. false with the reason when
    // the name does not resolve or no valid reply came in time.
    bool Query(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
               Sample& sample, std::string* error = nullptr) const;

    // The wire format, exposed for tests.
    static std::uint64_t ToNtpTime(Clock::time_point moment);
    // Times before 2036 have the top bit set; later ones wrap into the next
    // era (RFC 4330, section 3).
    static Clock::time_point FromNtpTime(std::uint64_t ntpTime);
    static std::array<std::uint8_t, PacketSize> BuildRequest(std::uint64_t transmitTime);
    // Checks a reply against the request's transmit time; on success gives
    // its receive and transmit times and stratum.
    static bool ParseReply(std::span<const std::uint8_t> reply, std::uint64_t requestTransmit,
                           std::uint64_t& receiveTime, std::uint64_t& transmitTime, int& stratum,
                           std::string* error = nullptr);
    // Offset and delay from the four times: request sent (t1), received by
    // the server (t2), reply sent (t3), reply received (t4).
    static Sample ComputeSample(Clock::time_point t1, Clock::time_point t2, Clock::time_point t3,
                                Clock::time_point t4);

private:
    NowFunction m_now;
};

} // namespace horalis
