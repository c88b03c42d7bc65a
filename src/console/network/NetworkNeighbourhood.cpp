#include "console/network/NetworkNeighbourhood.h"

#include "console/network/IPRangeScan.h"
#include "console/network/NetBIOSClient.h"
#include "platform/NetworkIdentity.h"

#include <map>

namespace horalis {

void EnumNetworkNeighbourhood(const EnumProgress& progress, const EnumFound& found) {
    EnumNetworkNeighbourhood(TNetBTOptions{}, progress, found);
}

void EnumNetworkNeighbourhood(const TNetBTOptions& options, const EnumProgress& progress,
                              const EnumFound& found) {
    TNetBIOSClient client(options.port, options.wait);
    std::map<std::uint32_t, TNodeStatus> nodes;
    const std::vector<std::uint32_t> broadcasts =
        options.targets.empty() ? TNetBIOSClient::BroadcastAddresses() : options.targets;
    if (options.broadcast && !broadcasts.empty()) {
        nodes = client.NodeStatus(client.WhoIsThere(broadcasts));
    } else {
        nodes = client.NodeStatus(options.targets.empty() ? TNetBIOSClient::LocalNetworkAddresses()
                                                          : options.targets);
    }
    for (const auto& [address, status] : nodes) {
        const std::string netbiosName = status.WorkstationName();
        if (netbiosName.empty())
            continue;
        if (progress && !progress("\\\\" + netbiosName))
            return;
        std::string name = netbiosName;
        if (const std::string resolved = ResolveHostToIP(netbiosName); !resolved.empty()) {
            const std::uint32_t resolvedAddress = ParseIPv4(resolved);
            if (resolvedAddress != 0xFFFFFFFFu)
                if (const std::string host = ReverseHostName(resolvedAddress); !host.empty())
                    name = host;
        }
        if (progress && !progress(name))
            return;
        if (found && !found(name, ""))
            return;
    }
}

} // namespace horalis
