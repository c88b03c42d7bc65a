#pragma once

#include "console/network/NetBT.h"
#include "console/network/NetEnumCallbacks.h"

namespace horalis {

// Finds the PCs of the local network through their NetBIOS name service and
// multicast DNS (DNS-SD browsing for workstations and devices): a
// broadcast query for every name (or, where no broadcast can be sent, a
// node-status query to every address of the local /24 networks), then each
// node's workstation name from its node status. progress("\\NAME") for each
// node, then progress and found(host name, "") with the reverse host name of
// the address the name resolves to, or the NetBIOS name when it does not
// resolve; then the same for PCs that only a multicast DNS responder names,
// with the reverse name of the responder's address or the name it gave.
// `options` (ports, wait, targets) as for TNetBT.
void EnumNetworkNeighbourhood(const EnumProgress& progress, const EnumFound& found);
void EnumNetworkNeighbourhood(const TNetBTOptions& options, const EnumProgress& progress,
                              const EnumFound& found);

} // namespace horalis
