// Anyone on the network can answer the console's NetBIOS and multicast DNS
// queries: takes any bytes as the answer to a name query, to a node-status
// query and to a DNS-SD browse, as the neighbourhood's clients do.
//
// Input: two bytes of the query's id (big-endian), then the answer.
//
// Checked beyond not crashing: an accepted name answer holds at least one
// address and no more than its bytes can carry; an accepted node status
// holds no more names than its bytes can carry, each at most 15 characters;
// a browse answer gives host names of at most 255 characters.
#include "FuzzCheck.h"
#include "console/network/MdnsBrowser.h"
#include "console/network/NetBIOSPacket.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const auto id = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view reply(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::uint32_t> addresses;
    if (horalis::TNetBIOSPacket::ParseNameQueryReply(reply, id, addresses)) {
        Check(!addresses.empty());
        Check(addresses.size() * 6 <= reply.size());
    }
    horalis::TNodeStatus status;
    if (horalis::TNetBIOSPacket::ParseNodeStatusReply(reply, id, status)) {
        Check(status.names.size() * 18 <= reply.size());
        for (const auto& name : status.names)
            Check(name.name.size() <= 15);
    }
    for (const auto& host :
         horalis::TMdnsBrowser::InstanceHosts(reply, {"_workstation._tcp.local"}))
        Check(!host.empty() && host.size() <= 255);
    return 0;
}
