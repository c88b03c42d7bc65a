/*
 * Finds local PCs by NetBIOS node status and by multicast DNS browsing, merged by address. For
 * each name it reports progress with the short name and resolves the name to an address when none
 * is known. It then prefers that address's reverse host name and reports the result through
 * progress and found. Any callback returning false ends the search.
 */
#include "console/network/NetworkNeighbourhood.h"

#include "console/network/IPRangeScan.h"
#include "console/network/MdnsBrowser.h"
#include "console/network/NetBIOSClient.h"
#include "platform/NetworkIdentity.h"

#include <map>
#include <utility>
#include <vector>

namespace horalis {

void EnumNetworkNeighbourhood(const EnumProgress& progress, const EnumFound& found) {
    EnumNetworkNeighbourhood(TNetBTOptions{}, progress, found);
}

void EnumNetworkNeighbourhood(const TNetBTOptions& options, const EnumProgress& progress,
                              const EnumFound& found) {
    TNetBIOSClient client(options.port, options.wait);
    std::map<std::uint32_t, TNodeStatus> nodes;
    // Without targets the broadcast addresses are used. Broadcasting needs the option and at least
    // one address; otherwise node status goes to the targets or to each local network address.
    const std::vector<std::uint32_t> broadcasts =
        options.targets.empty() ? TNetBIOSClient::BroadcastAddresses() : options.targets;
    if (options.broadcast && !broadcasts.empty()) {
        nodes = client.NodeStatus(client.WhoIsThere(broadcasts));
    } else {
        nodes = client.NodeStatus(options.targets.empty() ? TNetBIOSClient::LocalNetworkAddresses()
                                                          : options.targets);
    }
    // NetBIOS nodes first, then the PCs that only multicast DNS knows.
    std::map<std::uint32_t, std::string> names;
    for (const auto& [address, status] : nodes)
        if (const std::string name = status.WorkstationName(); !name.empty())
            names.emplace(address, name);
    std::map<std::uint32_t, std::string> mdnsNames;
    if (options.mdnsPort != 0)
        mdnsNames = TMdnsBrowser(options.wait, options.mdnsPort)
                        .Browse({"_workstation._tcp.local", "_device-info._tcp.local"});
    // A NetBIOS name is resolved to find its address; a multicast DNS
    // name comes with the address that answered (0: resolve).
    std::vector<std::pair<std::string, std::uint32_t>> order;
    for (const auto& [address, name] : names)
        order.emplace_back(name, 0);
    // A multicast DNS name is added only when its address has no named NetBIOS node, so a PC seen
    // by both keeps its NetBIOS name.
    for (const auto& [address, name] : mdnsNames)
        if (names.count(address) == 0)
            order.emplace_back(name, address);
    for (const auto& [shortName, knownAddress] : order) {
        if (progress && !progress("\\\\" + shortName))
            return;
        std::uint32_t address = knownAddress;
        // When the name does not resolve or parse, the address stays 0, no reverse lookup is made
        // and the short name is reported.
        if (address == 0)
            if (const std::string resolved = ResolveHostToIP(shortName); !resolved.empty())
                address = ParseIPv4(resolved).value_or(0);
        std::string name = shortName;
        if (address != 0 && address != 0xFFFFFFFFu)
            if (const std::string host = ReverseHostName(address); !host.empty())
                name = host;
        if (progress && !progress(name))
            return;
        if (found && !found(name, ""))
            return;
    }
}

} // namespace horalis
