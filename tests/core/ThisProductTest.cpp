#include "core/ThisProduct.h"

#include <gtest/gtest.h>

namespace horalis {

TEST(ThisProduct, DataFolderAddsCompanyAndProduct) {
    EXPECT_EQ(ProductDataFolder("/var/lib"), "/var/lib/Tellwright/Horalis/");
    EXPECT_EQ(ProductDataFolder("/var/lib/"), "/var/lib/Tellwright/Horalis/");
    EXPECT_EQ(ProductDataFolder(""), "/Tellwright/Horalis/");
}

// What other installations of our programs expect on the wire and in the
// settings files: never to change by accident.
TEST(ThisProduct, PortsLogLimitAndControlCodesAreTheProducts) {
    EXPECT_EQ(DefaultServerPort, 5970);
    EXPECT_EQ(DefaultAgentUdpPort, 5971);
    EXPECT_EQ(DefaultDebugFileSize, 512000);
    EXPECT_EQ(ControlFetchTemplateAgain, 201);
    EXPECT_EQ(ControlSessionEnding, 203);
    EXPECT_EQ(ControlCheckClock, 204);
}

} // namespace horalis
