#pragma once

#include "console/network/NetEnumCallbacks.h"

namespace horalis {

// Finds the PCs of the local network by asking NetBIOS name services and
// mDNS responders: found(host name, "") for each, with the reverse host name
// of its address when it has one, else its NetBIOS name.
void EnumNetworkNeighbourhood(const EnumProgress& progress, const EnumFound& found);

} // namespace horalis
