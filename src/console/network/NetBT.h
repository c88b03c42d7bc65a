#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace horalis {

// Where TNetBT asks; tests point it at their own sockets and files.
struct TNetBTOptions {
    std::uint16_t port = 137;
    std::chrono::milliseconds wait{1000};
    // Empty: the broadcast addresses of this PC's interfaces, or, when there
    // are none, every address of their /24 networks.
    std::vector<std::uint32_t> targets;
    bool broadcast = true; // whether `targets` are broadcast addresses
    std::string neighbourTable = "/proc/net/arp";
    // The neighbourhood's multicast DNS port (5353; 0: not asked).
    std::uint16_t mdnsPort = 5353;
};

// A PC's IPv4 and adapter address by its NetBIOS name: a name query for the
// address, a node-status query to that address for the adapter address
// (from the answer, or from the neighbour table when the answer leaves it
// zero). Each answer is kept, "Error" included, until the name changes.
class TNetBT {
public:
    explicit TNetBT(TNetBTOptions options = {});

    // A leading "\\" is dropped; a new name forgets both answers.
    void SetRemoteName(const std::string& name);
    const std::string& RemoteName() const { return m_name; }
    // Dotted address, or "Error".
    std::string GetIPAddress();
    // "xx-xx-xx-xx-xx-xx" in lower-case hex, or "Error".
    std::string GetMACAddress();
    // How many times the network was asked (a cached answer asks nothing).
    int Queries() const { return m_queries; }

    // The adapter address the neighbour table knows for `address`, in our
    // form; empty when it knows none.
    static std::string NeighbourMAC(const std::string& table, std::uint32_t address);

private:
    TNetBTOptions m_options;
    std::string m_name;
    std::string m_ipAddress;  // empty: not asked yet
    std::string m_macAddress; // empty: not asked yet
    int m_queries = 0;
};

} // namespace horalis
