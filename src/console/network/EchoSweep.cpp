/*
 * Sends ICMP echo requests from one non-blocking socket and records which of the asked addresses
 * answer. The constructor opens the socket and draws a random cookie; the cookie's first two bytes
 * also become the identifier. Send puts the cookie and the asked address into each request's
 * payload, and after every send it drains waiting replies, so replies are taken while a range is
 * still going out. WaitForReplies then reads until a deadline counted from the last successful
 * send. Every reply passes through TakeReply, which accepts it only when its size, type, cookie
 * and echoed address all match what this sweep sent.
 */
#include "console/network/EchoSweep.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace horalis {
namespace {

// ICMP type numbers. The code byte stays 0 in requests because the packet starts zero-filled.
constexpr std::uint8_t EchoReply = 0;
constexpr std::uint8_t EchoRequest = 8;
constexpr std::size_t HeaderSize = 8;
constexpr std::size_t PayloadSize = 12; // cookie, then the asked address
constexpr int BufferBytes = 1 << 20;    // room for a whole range's replies

// Ones'-complement sum of 16-bit big-endian words. An odd last byte counts as the high byte of a
// word padded with zero. Carries are folded back in: a sum of 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF,
// whose complement is 0. The checksum field must be zero while this runs, and Send ensures that by
// filling it in afterward.
std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16 != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Tries an ICMP datagram socket first, where the kernel sets the echo identifier and replies
// arrive without the IP header. A raw socket is tried only when that fails and the effective user
// is root. `raw` tells the caller which kind it got, and -1 comes back when neither opens.
int OpenSocket(bool& raw) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = false;
    if (fd < 0 && geteuid() == 0) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = fd >= 0;
    }
    if (fd >= 0) {
        // A failed setsockopt is ignored and the default buffer sizes stay.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &BufferBytes, sizeof BufferBytes);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &BufferBytes, sizeof BufferBytes);
    }
    return fd;
}

} // namespace

TEchoSweep::TEchoSweep() {
    m_socket = OpenSocket(m_raw);
    // Anything short of a full 8 random bytes falls back to the clock's tick count.
    if (getrandom(m_cookie, sizeof m_cookie, 0) != static_cast<ssize_t>(sizeof m_cookie)) {
        // A predictable cookie only weakens the filter against forged
        // replies; the sweep still works.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(m_cookie, &now, sizeof m_cookie);
    }
    // The identifier reuses the first two cookie bytes. Only raw sockets check it, since datagram
    // sockets get theirs from the kernel.
    std::memcpy(&m_identifier, m_cookie, sizeof m_identifier);
}

TEchoSweep::~TEchoSweep() {
    if (m_socket >= 0)
        close(m_socket);
}

bool TEchoSweep::Send(std::uint32_t address) {
    if (m_socket < 0)
        return false;
    std::array<unsigned char, HeaderSize + PayloadSize> packet{};
    packet[0] = EchoRequest;
    // The sequence wraps after 65535 requests. Replies are matched by cookie and payload address,
    // never by sequence.
    const std::uint16_t sequence = m_sequence++;
    packet[4] = static_cast<unsigned char>(m_identifier >> 8);
    packet[5] = static_cast<unsigned char>(m_identifier);
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence);
    // The payload holds the 8-byte cookie at offset 8, then the asked address in network order at
    // offset 16, for 20 bytes in all.
    std::memcpy(&packet[HeaderSize], m_cookie, sizeof m_cookie);
    const std::uint32_t wire = htonl(address);
    std::memcpy(&packet[HeaderSize + sizeof m_cookie], &wire, sizeof wire);
    // The checksum is computed while bytes 2 and 3 are still zero, then stored high byte first.
    const std::uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = wire;
    // Counted and bounded before sending, so an address whose send fails still widens the accepted
    // range and adds to m_askedCount.
    ++m_askedCount;
    m_lowestAsked = std::min(m_lowestAsked, address);
    m_highestAsked = std::max(m_highestAsked, address);
    // A full send queue clears as the link sends; give it a little time
    // (taking replies meanwhile) before giving this address up.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const ssize_t sent = sendto(m_socket, packet.data(), packet.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent == static_cast<ssize_t>(packet.size())) {
            m_lastSend = std::chrono::steady_clock::now();
            // An empty time point lies in the past, so Receive only drains what is waiting and
            // never waits here.
            Receive({});
            return true;
        }
        // A short write, or any error other than these three, ends the retries at once.
        if (sent >= 0 || (errno != EAGAIN && errno != ENOBUFS && errno != EINTR))
            break;
        pollfd writable{m_socket, POLLOUT, 0};
        poll(&writable, 1, 10);
        Receive({});
    }
    Receive({});
    return false;
}

// Does nothing while m_lastSend still has its zero value, that is, when no request went out. The
// deadline counts from the last successful send, not from now.
void TEchoSweep::WaitForReplies(std::chrono::milliseconds wait) {
    if (m_socket >= 0 && m_lastSend != std::chrono::steady_clock::time_point{})
        Receive(m_lastSend + wait);
}

// Reads until the socket is empty. It then returns if every asked address has answered or the
// deadline has passed; otherwise it polls for the time left and reads again.
void TEchoSweep::Receive(std::chrono::steady_clock::time_point until) {
    std::array<unsigned char, 2048> buffer{};
    for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got >= 0) {
            TakeReply(buffer.data(), static_cast<std::size_t>(got), ntohl(from.sin_addr.s_addr));
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            continue; // a reported send error; the next read goes on
        if (m_answered.size() == m_askedCount)
            return; // everyone asked has answered: nothing more to wait for
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd readable{m_socket, POLLIN, 0};
        // duration_cast truncates, so 1 ms is added to keep a leftover fraction from making poll
        // return before the deadline.
        poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
}

void TEchoSweep::TakeReply(const unsigned char* data, std::size_t size, std::uint32_t source) {
    if (m_raw) {
        // Raw sockets see the IP header and every ICMP message of the host.
        if (size < sizeof(iphdr))
            return;
        // The header length is the low nibble of the first byte, counted in 32-bit words: 0x45
        // gives 5 * 4 = 20 bytes.
        const std::size_t headerSize = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (headerSize < sizeof(iphdr) || headerSize > size)
            return;
        data += headerSize;
        size -= headerSize;
    }
    // A reply must be exactly 8 + 12 = 20 bytes of echo reply with code 0. Anything else,
    // including the other ICMP messages a raw socket sees, is dropped.
    if (size != HeaderSize + PayloadSize || data[0] != EchoReply || data[1] != 0)
        return;
    if (m_raw && (data[4] != static_cast<unsigned char>(m_identifier >> 8) ||
                  data[5] != static_cast<unsigned char>(m_identifier)))
        return;
    // The cookie ties the reply to this sweep, so echo replies meant for another sweep or program
    // are ignored.
    if (std::memcmp(data + HeaderSize, m_cookie, sizeof m_cookie) != 0)
        return;
    std::uint32_t wire = 0;
    std::memcpy(&wire, data + HeaderSize + sizeof m_cookie, sizeof wire);
    // The asked address comes from the echoed payload, not from the sender. A host replying from
    // another address still marks the address that was asked.
    const std::uint32_t asked = ntohl(wire);
    // A reply from 0.0.0.0 is how a time-out looks to some stacks: not an answer.
    if (source != 0 && asked >= m_lowestAsked && asked <= m_highestAsked)
        m_answered.insert(asked);
}

} // namespace horalis
