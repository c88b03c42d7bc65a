#include "console/network/NetworkNeighbourhood.h"

namespace horalis {

void EnumNetworkNeighbourhood(const EnumProgress&, const EnumFound&) {}

} // namespace horalis
