/*
 * Queries an SNTP server once over UDP and turns its reply into a clock offset and a round-trip
 * delay. Query resolves the host and connects a socket. It stamps the request with the time from
 * the injected clock, then runs one io_context until a valid reply arrives or the deadline passes.
 * ParseReply vets each datagram against the request, and ComputeSample combines the four
 * timestamps. Failures are reported through the return value and the optional error string.
 */
#include "net/SntpClient.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <optional>
#include <random>

namespace horalis {
namespace {

constexpr std::uint8_t LeapUnsynchronised = 3;
constexpr std::uint8_t Version = 4;
constexpr std::uint8_t ModeClient = 3;
constexpr std::uint8_t ModeServer = 4;
constexpr std::size_t ReceiveOffset = 32;
constexpr std::size_t TransmitOffset = 40;
constexpr std::size_t OriginateOffset = 24;

// Reads eight bytes at `offset` as a big-endian number; callers check the reply length against
// PacketSize first.
std::uint64_t ReadBig64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

void SetError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

std::uint32_t RandomBits() {
    std::random_device source;
    return source();
}

} // namespace

SntpClient::SntpClient(NowFunction now) : m_now(std::move(now)) {}

std::uint64_t SntpClient::ToNtpTime(Clock::time_point moment) {
    const auto sinceUnix =
        std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceUnix);
    const auto nanos = (sinceUnix - seconds).count();
    const std::uint64_t ntpSeconds =
        static_cast<std::uint64_t>(seconds.count() + static_cast<std::int64_t>(UnixEpochOffset));
    // This scales the sub-second nanoseconds to units of 2^-32 s: 500,000,000 ns gives 2^31, which
    // is half a second. The shifted value stays below 2^62, so it cannot overflow.
    const std::uint64_t fraction = (static_cast<std::uint64_t>(nanos) << 32) / 1000000000ULL;
    return (ntpSeconds << 32) | (fraction & 0xFFFFFFFFULL);
}

SntpClient::Clock::time_point SntpClient::FromNtpTime(std::uint64_t ntpTime) {
    std::int64_t seconds = static_cast<std::int64_t>(ntpTime >> 32);
    // NTP seconds wrap every 2^32. A value with the top bit clear is taken to lie in the following
    // era, so 2^32 seconds are added before the Unix offset is subtracted.
    if ((seconds & 0x80000000LL) == 0)
        seconds += 0x100000000LL; // the era that starts in 2036
    const std::uint64_t fraction = ntpTime & 0xFFFFFFFFULL;
    const auto nanos = static_cast<std::int64_t>((fraction * 1000000000ULL) >> 32);
    const auto sinceUnix =
        std::chrono::seconds(seconds - static_cast<std::int64_t>(UnixEpochOffset)) +
        std::chrono::nanoseconds(nanos);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(sinceUnix));
}

std::array<std::uint8_t, SntpClient::PacketSize>
SntpClient::BuildRequest(std::uint64_t transmitTime) {
    std::array<std::uint8_t, PacketSize> packet{};
    // Leap 0, version 4 in bits 3 to 5 and client mode 3 in bits 0 to 2 give 0x23. Every other
    // field stays zero apart from the transmit time.
    packet[0] = static_cast<std::uint8_t>((Version << 3) | ModeClient);
    for (std::size_t i = 0; i < 8; ++i)
        packet[TransmitOffset + i] = static_cast<std::uint8_t>(transmitTime >> (56 - 8 * i));
    return packet;
}

bool SntpClient::ParseReply(std::span<const std::uint8_t> reply, std::uint64_t requestTransmit,
                            std::uint64_t& receiveTime, std::uint64_t& transmitTime, int& stratum,
                            std::string* error) {
    if (reply.size() < PacketSize) {
        SetError(error, "reply too short");
        return false;
    }
    const std::uint8_t leap = reply[0] >> 6;
    const std::uint8_t version = (reply[0] >> 3) & 7;
    const std::uint8_t mode = reply[0] & 7;
    if (mode != ModeServer) {
        SetError(error, "not a server reply");
        return false;
    }
    if (version < 1 || version > 4) {
        SetError(error, "unknown version " + std::to_string(version));
        return false;
    }
    // The server copies our transmit time into its originate field, so a mismatch means the
    // datagram answers some other request.
    if (ReadBig64(reply, OriginateOffset) != requestTransmit) {
        SetError(error, "reply to another request");
        return false;
    }
    stratum = reply[1];
    // Stratum 0 is treated as a refusal, and anything above 15 as out of range.
    if (stratum == 0 || stratum > 15) {
        SetError(error, "server refused (stratum " + std::to_string(stratum) + ")");
        return false;
    }
    if (leap == LeapUnsynchronised) {
        SetError(error, "server not synchronised");
        return false;
    }
    receiveTime = ReadBig64(reply, ReceiveOffset);
    transmitTime = ReadBig64(reply, TransmitOffset);
    if (transmitTime == 0) {
        SetError(error, "reply without transmit time");
        return false;
    }
    return true;
}

SntpClient::Sample SntpClient::ComputeSample(Clock::time_point t1, Clock::time_point t2,
                                             Clock::time_point t3, Clock::time_point t4) {
    Sample sample;
    // Here t1 is our send, t2 the server's receive, t3 its send and t4 our receive. With 0, 105,
    // 106 and 11 ms, the offset is (105 + 95) / 2 = 100 ms, and the delay is 11 - 1 = 10 ms.
    sample.offset =
        std::chrono::duration_cast<std::chrono::nanoseconds>(((t2 - t1) + (t3 - t4)) / 2);
    sample.delay = std::chrono::duration_cast<std::chrono::nanoseconds>((t4 - t1) - (t3 - t2));
    return sample;
}

bool SntpClient::Query(const std::string& host, std::uint16_t port,
                       std::chrono::milliseconds timeout, Sample& sample,
                       std::string* error) const {
    using asio::ip::udp;
    try {
        asio::io_context io;
        udp::resolver resolver(io);
        asio::error_code code;
        const auto endpoints = resolver.resolve(udp::v4(), host, std::to_string(port), code);
        if (code || endpoints.empty()) {
            SetError(error, "cannot resolve " + host + ": " + code.message());
            return false;
        }
        udp::socket socket(io);
        asio::connect(socket, endpoints, code);
        if (code) {
            SetError(error, "cannot reach " + host + ": " + code.message());
            return false;
        }

        const auto t1 = m_now();
        // Random low bits: the fraction's last 16 bits are below a microsecond.
        const std::uint64_t transmit = (ToNtpTime(t1) & ~0xFFFFULL) | (RandomBits() & 0xFFFFu);
        const auto request = BuildRequest(transmit);
        socket.send(asio::buffer(request), 0, code);
        if (code) {
            SetError(error, "cannot send to " + host + ": " + code.message());
            return false;
        }

        std::array<std::uint8_t, 512> reply{};
        std::optional<Clock::time_point> t4;
        std::uint64_t receiveTime = 0;
        std::uint64_t transmitTime = 0;
        int stratum = 0;
        std::string lastProblem = "no reply within " + std::to_string(timeout.count()) + " ms";
        asio::steady_timer deadline(io, timeout);
        bool done = false;
        // The handler re-arms itself after each rejected datagram, so one wait can skip several of
        // them. io.run returns only when no handler is pending, so the captured locals outlive
        // every handler.
        std::function<void()> receive = [&] {
            socket.async_receive(asio::buffer(reply), [&](asio::error_code ec, std::size_t n) {
                if (ec) {
                    // Refused (ICMP port unreachable) ends the wait early.
                    if (ec != asio::error::operation_aborted) {
                        lastProblem = host + ": " + ec.message();
                        done = true;
                        // The cancelled timer's handler then sees an error and does nothing,
                        // letting io.run return.
                        deadline.cancel();
                    }
                    return;
                }
                const auto arrived = m_now();
                std::string problem;
                if (ParseReply(std::span<const std::uint8_t>(reply.data(), n), transmit,
                               receiveTime, transmitTime, stratum, &problem)) {
                    t4 = arrived;
                    done = true;
                    deadline.cancel();
                    return;
                }
                lastProblem = host + ": " + problem;
                receive(); // a stray or forged datagram: keep waiting
            });
        };
        receive();
        // If the deadline comes first, cancelling the socket ends the pending receive with
        // operation_aborted, which the receive handler ignores. lastProblem then keeps the timeout
        // text or the last rejection.
        deadline.async_wait([&](asio::error_code ec) {
            if (!ec && !done) {
                done = true;
                socket.cancel();
            }
        });
        io.run();
        // Only an accepted reply sets t4, so its absence covers a timeout, a receive error or
        // nothing but rejected datagrams.
        if (!t4) {
            SetError(error, lastProblem);
            return false;
        }
        // Our own request time is the exact one, not the one with random bits.
        sample = ComputeSample(t1, FromNtpTime(receiveTime), FromNtpTime(transmitTime), *t4);
        sample.stratum = stratum;
        return true;
    } catch (const std::exception& e) {
        SetError(error, host + ": " + e.what());
        return false;
    }
}

} // namespace horalis
