#pragma once

#include "console/network/NetBIOSPacket.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace horalis {

// Asks the NetBIOS name service of other PCs over UDP: name queries and
// node-status queries to many addresses at once, answers collected until a
// time limit. Only answers from an address asked (or from anyone, after a
// broadcast) with the query's id count. One thread.
class TNetBIOSClient {
public:
    static constexpr std::uint16_t NameServicePort = 137;

    explicit TNetBIOSClient(std::uint16_t port = NameServicePort,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
    ~TNetBIOSClient();
    TNetBIOSClient(const TNetBIOSClient&) = delete;
    TNetBIOSClient& operator=(const TNetBIOSClient&) = delete;

    bool Usable() const { return m_socket >= 0; }

    // The addresses of `name` from the first positive answer; empty when
    // none came. `targets` are broadcast or unicast addresses (host order).
    // `sent` tells whether any query could be sent at all.
    std::vector<std::uint32_t> QueryName(const std::string& name,
                                         const std::vector<std::uint32_t>& targets, bool broadcast,
                                         bool* sent = nullptr);
    // Node status of every target that answers, by its address.
    std::map<std::uint32_t, TNodeStatus> NodeStatus(const std::vector<std::uint32_t>& targets);
    // Who answers a broadcast query for "*": their addresses.
    std::vector<std::uint32_t> WhoIsThere(const std::vector<std::uint32_t>& broadcasts);

    // The broadcast addresses of this PC's IPv4 interfaces (loopback left
    // out), and the addresses of their /24 networks for when broadcasts
    // cannot be sent.
    static std::vector<std::uint32_t> BroadcastAddresses();
    static std::vector<std::uint32_t> LocalNetworkAddresses();

private:
    bool SendTo(std::uint32_t address, const std::string& datagram);
    // Calls `take`(source, datagram) for each datagram until the limit, or
    // until it answers true.
    template <class Take> void Collect(Take take);
    std::uint16_t NextId();

    int m_socket = -1;
    std::uint16_t m_port;
    std::chrono::milliseconds m_wait;
    std::uint16_t m_nextId = 0;
};

} // namespace horalis
