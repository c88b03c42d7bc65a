#pragma once

#include "core/ThisProduct.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace horalis::test {

// A UDP socket of the test in an agent's place: it sees the console's
// datagrams and answers them (or not) as the test says. Bound to one
// loopback address, so nothing sent to another address reaches it.
class FakeAgent {
public:
    struct Datagram {
        std::string bytes;
        sockaddr_in from{};
    };

    // Port 0: one the system picks.
    explicit FakeAgent(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    const std::string& Address() const { return m_address; }
    std::uint16_t Port() const { return m_port; }

    // The next datagram; nullopt when none came within `limit`.
    std::optional<Datagram> Receive(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void SendTo(const std::string& bytes, const sockaddr_in& to) const;

    // What a real agent answers to the version query `request`.
    static std::string AnswerTo(const std::string& request, const std::string& version,
                                const std::string& sessionText = DefaultSessionText);

private:
    int m_fd = -1;
    std::string m_address;
    std::uint16_t m_port = 0;
};

} // namespace horalis::test
