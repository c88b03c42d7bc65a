/*
 * Sends NetBIOS name service datagrams from one non-blocking, broadcast-enabled UDP socket and
 * gathers the replies. Each query takes a fresh id from NextId, and replies are parsed with that
 * id. SendTo retries briefly when the socket is full. Collect reads datagrams until a callback
 * says it is done or m_wait runs out. BroadcastAddresses and LocalNetworkAddresses build target
 * lists from the up, non-loopback IPv4 interfaces.
 */
#include "console/network/NetBIOSClient.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

namespace horalis {

TNetBIOSClient::TNetBIOSClient(std::uint16_t port, std::chrono::milliseconds wait)
    : m_port(port), m_wait(wait) {
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A failed socket leaves m_socket negative, and every query then returns an empty result.
    if (m_socket >= 0) {
        const int on = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    // Ids that others cannot guess make forged answers harder.
    if (getrandom(&m_nextId, sizeof m_nextId, 0) != static_cast<ssize_t>(sizeof m_nextId))
        m_nextId = static_cast<std::uint16_t>(getpid());
}

TNetBIOSClient::~TNetBIOSClient() {
    if (m_socket >= 0)
        close(m_socket);
}

std::uint16_t TNetBIOSClient::NextId() {
    // Wraps from 65535 to 0; each query uses its own id.
    return ++m_nextId;
}

bool TNetBIOSClient::SendTo(std::uint32_t address, const std::string& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(address);
    // Up to 20 attempts with waits of up to 10 ms for room between them, about 200 ms at most; any
    // other error fails at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (sendto(m_socket, datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(datagram.size()))
            return true;
        if (errno != EAGAIN && errno != ENOBUFS && errno != EINTR)
            return false;
        pollfd writable{m_socket, POLLOUT, 0};
        poll(&writable, 1, 10);
    }
    return false;
}

template <class Take> void TNetBIOSClient::Collect(Take take) {
    const auto until = std::chrono::steady_clock::now() + m_wait;
    std::array<char, 1500> buffer{};
    for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got >= 0) {
            // Queued datagrams are drained without waiting; poll only runs when none is left, and
            // the extra millisecond lets the deadline pass before the next check.
            if (take(ntohl(from.sin_addr.s_addr),
                     std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                return;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd readable{m_socket, POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
}

std::vector<std::uint32_t> TNetBIOSClient::QueryName(const std::string& name,
                                                     const std::vector<std::uint32_t>& targets,
                                                     bool broadcast, bool* sentAny) {
    // Cleared first so the caller sees false on every early return.
    if (sentAny != nullptr)
        *sentAny = false;
    if (m_socket < 0)
        return {};
    const std::uint16_t id = NextId();
    const std::string query = TNetBIOSPacket::NameQuery(id, name, broadcast);
    const std::set<std::uint32_t> asked(targets.begin(), targets.end());
    bool sent = false;
    for (const std::uint32_t target : targets)
        sent = SendTo(target, query) || sent;
    std::vector<std::uint32_t> addresses;
    if (sentAny != nullptr)
        *sentAny = sent;
    if (!sent)
        return addresses;
    Collect([&](std::uint32_t source, std::string_view data) {
        // For unicast queries, replies from addresses that were not asked are ignored, while
        // broadcast replies may come from anyone. The first reply that parses ends the wait.
        if (!broadcast && asked.count(source) == 0)
            return false;
        return TNetBIOSPacket::ParseNameQueryReply(data, id, addresses);
    });
    return addresses;
}

std::map<std::uint32_t, TNodeStatus>
TNetBIOSClient::NodeStatus(const std::vector<std::uint32_t>& targets) {
    std::map<std::uint32_t, TNodeStatus> answers;
    if (m_socket < 0)
        return answers;
    const std::uint16_t id = NextId();
    const std::string query = TNetBIOSPacket::NodeStatusQuery(id);
    const std::set<std::uint32_t> asked(targets.begin(), targets.end());
    std::size_t sent = 0;
    for (const std::uint32_t target : targets)
        sent += SendTo(target, query) ? 1 : 0;
    if (sent == 0)
        return answers;
    Collect([&](std::uint32_t source, std::string_view data) {
        TNodeStatus status;
        if (asked.count(source) != 0 && TNetBIOSPacket::ParseNodeStatusReply(data, id, status))
            answers[source] = std::move(status);
        // Stops early once as many addresses have answered as datagrams were sent, e.g. 3 sent and
        // 3 distinct answers; otherwise it waits the full m_wait.
        return answers.size() == sent;
    });
    return answers;
}

std::vector<std::uint32_t>
TNetBIOSClient::WhoIsThere(const std::vector<std::uint32_t>& broadcasts) {
    std::vector<std::uint32_t> nodes;
    if (m_socket < 0)
        return nodes;
    const std::uint16_t id = NextId();
    // A wildcard "*" broadcast query. Each node whose reply parses is recorded by its source
    // address, and collecting runs the full wait.
    const std::string query = TNetBIOSPacket::NameQuery(id, "*", true);
    bool sent = false;
    for (const std::uint32_t target : broadcasts)
        sent = SendTo(target, query) || sent;
    if (!sent)
        return nodes;
    std::set<std::uint32_t> seen;
    Collect([&](std::uint32_t source, std::string_view data) {
        std::vector<std::uint32_t> addresses;
        if (TNetBIOSPacket::ParseNameQueryReply(data, id, addresses))
            seen.insert(source);
        return false;
    });
    // Returned sorted and without duplicates.
    return {seen.begin(), seen.end()};
}

namespace {

// Calls use once for each up, non-loopback IPv4 address, so an interface with several addresses is
// visited once per address.
template <class Use> void ForEachInterface(Use use) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        use(*entry);
    }
    freeifaddrs(list);
}

std::uint32_t HostOrder(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

} // namespace

std::vector<std::uint32_t> TNetBIOSClient::BroadcastAddresses() {
    std::set<std::uint32_t> found;
    ForEachInterface([&](const ifaddrs& entry) {
        if ((entry.ifa_flags & IFF_BROADCAST) == 0)
            return;
        // From the mask: an address added without "brd" reports its own
        // address (or none) as the broadcast address.
        std::uint32_t broadcast = 0;
        if (entry.ifa_netmask != nullptr)
            broadcast = HostOrder(entry.ifa_addr) | ~HostOrder(entry.ifa_netmask);
        else if (entry.ifa_broadaddr != nullptr)
            broadcast = HostOrder(entry.ifa_broadaddr);
        if (broadcast != 0 && broadcast != 0xFFFFFFFFu)
            found.insert(broadcast);
    });
    return {found.begin(), found.end()};
}

std::vector<std::uint32_t> TNetBIOSClient::LocalNetworkAddresses() {
    std::set<std::uint32_t> found;
    ForEachInterface([&](const ifaddrs& entry) {
        const std::uint32_t own = HostOrder(entry.ifa_addr);
        const std::uint32_t network = own & 0xFFFFFF00u;
        for (std::uint32_t host = 1; host < 255; ++host)
            if ((network | host) != own)
                found.insert(network | host);
    });
    return {found.begin(), found.end()};
}

} // namespace horalis
