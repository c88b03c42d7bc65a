/*
 * Stands in for an agent over UDP. The constructor binds a datagram socket to an IPv4 address and
 * port. Receive waits with poll for one datagram and keeps its sender, and SendTo writes bytes to
 * a given address. The static AnswerTo builds the reply to a version query without using the
 * socket. The socket lives from construction to destruction.
 */
#include "FakeAgent.h"

#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "net/AgentDatagram.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace horalis::test {
namespace dg = agent_datagram;

// If socket, inet_pton or bind fails, the constructor throws, so a constructed object holds a
// bound socket. inet_pton returns 1 only for valid dotted IPv4 text.
FakeAgent::FakeAgent(const std::string& address, std::uint16_t port) : m_address(address) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (m_fd < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("cannot bind a UDP socket to " + address);
    // Reading the bound address back turns a requested port 0 into the port the system chose. The
    // result of getsockname is not checked.
    socklen_t length = sizeof local;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
    m_port = ntohs(local.sin_port);
}

FakeAgent::~FakeAgent() {
    ::close(m_fd);
}

std::optional<FakeAgent::Datagram> FakeAgent::Receive(std::chrono::milliseconds limit) {
    pollfd wanted{m_fd, POLLIN, 0};
    // poll returns 1 only when the single descriptor is readable. A timeout (0) and an error (-1)
    // both give nullopt. The limit's millisecond count is narrowed to int.
    if (::poll(&wanted, 1, static_cast<int>(limit.count())) != 1)
        return std::nullopt;
    // recvfrom truncates a datagram longer than this buffer to 4096 bytes.
    char buffer[4096];
    Datagram datagram;
    socklen_t length = sizeof datagram.from;
    const ssize_t size = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                    reinterpret_cast<sockaddr*>(&datagram.from), &length);
    if (size < 0)
        return std::nullopt;
    datagram.bytes.assign(buffer, static_cast<std::size_t>(size));
    return datagram;
}

void FakeAgent::SendTo(const std::string& bytes, const sockaddr_in& to) const {
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

std::string FakeAgent::AnswerTo(const std::string& request, const std::string& version,
                                const std::string& sessionText) {
    const dg::Request parsed = dg::ParseRequest(request);
    const std::string challenge = RandomText(dg::ChallengeLength);
    // The key hashes the session text with both challenges in a fixed order: first the fresh local
    // one, then the one parsed from the request. The reply carries the fresh challenge next to the
    // enciphered version text.
    const std::string key = SHA1Hex(sessionText + challenge + parsed.challenge);
    return dg::BuildReply(challenge, EncipherText("VER: " + version, key));
}

} // namespace horalis::test
