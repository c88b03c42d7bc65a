#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// One name of a node-status answer.
struct TNetBIOSName {
    std::string name; // the 15 characters without the blanks that pad them
    std::uint8_t suffix = 0;
    std::uint16_t flags = 0;
    bool Group() const { return (flags & 0x8000) != 0; }
};

// What a node answers to a node-status query.
struct TNodeStatus {
    std::vector<TNetBIOSName> names;
    std::array<std::uint8_t, 6> unitId{}; // the adapter address; zero when not told
    // The workstation name: the first unique name with suffix 0.
    std::string WorkstationName() const;
};

// The NetBIOS name service's datagrams (UDP 137): the two queries we send
// and the two answers we read. Answers come from anyone on the network, so
// parsing is bounded by the datagram: a reply that is short, that is not an
// answer to our id, or whose counts claim more than it holds is rejected.
class TNetBIOSPacket {
public:
    // A query for `name` (blank-padded to 15 characters, upper-cased, with
    // `suffix` as the 16th byte); "*" asks every node.
    static std::string NameQuery(std::uint16_t id, const std::string& name, bool broadcast,
                                 std::uint8_t suffix = 0);
    static std::string NodeStatusQuery(std::uint16_t id);

    // The IPv4 addresses (host byte order) of a positive answer to query `id`.
    static bool ParseNameQueryReply(std::string_view data, std::uint16_t id,
                                    std::vector<std::uint32_t>& addresses);
    static bool ParseNodeStatusReply(std::string_view data, std::uint16_t id, TNodeStatus& status);

    // The 34 bytes of an encoded name (length, 32 letters, end).
    static std::string EncodeName(const std::string& name, std::uint8_t suffix);
};

} // namespace horalis
