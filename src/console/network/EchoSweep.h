#pragma once

#include <chrono>
#include <cstdint>
#include <set>

namespace horalis {

// ICMP echo requests to many addresses at once and the set of those that
// answered. An ICMP datagram socket when the system lets us have one, else a
// raw socket when we are root; without either nothing answers. Replies count
// only when they carry this sweep's random cookie and an address within
// those it asked.
// One thread.
class TEchoSweep {
public:
    TEchoSweep();
    ~TEchoSweep();
    TEchoSweep(const TEchoSweep&) = delete;
    TEchoSweep& operator=(const TEchoSweep&) = delete;

    // Whether a socket could be opened, and whether it is the raw kind.
    bool Usable() const { return m_socket >= 0; }
    bool Raw() const { return m_raw; }

    // Sends one echo request to `address` (host byte order) and takes any
    // replies already waiting. False when it could not be sent.
    bool Send(std::uint32_t address);
    // Takes replies until `wait` after the last request.
    void WaitForReplies(std::chrono::milliseconds wait);
    // The addresses (host byte order) that answered, ascending.
    const std::set<std::uint32_t>& Answered() const { return m_answered; }

private:
    // Reads what is waiting; with `until` in the future, waits for more
    // until then.
    void Receive(std::chrono::steady_clock::time_point until);
    void TakeReply(const unsigned char* data, std::size_t size, std::uint32_t source);

    int m_socket = -1;
    bool m_raw = false;
    std::uint16_t m_identifier = 0; // raw sockets only; the kernel sets it otherwise
    std::uint16_t m_sequence = 0;
    unsigned char m_cookie[8] = {};
    std::chrono::steady_clock::time_point m_lastSend{};
    // What was asked, as a count and bounds rather than a set: a range can be
    // as large as the address space, and the cookie already tells our replies.
    std::uint64_t m_askedCount = 0;
    std::uint32_t m_lowestAsked = 0xFFFFFFFFu;
    std::uint32_t m_highestAsked = 0;
    std::set<std::uint32_t> m_answered;
};

} // namespace horalis
