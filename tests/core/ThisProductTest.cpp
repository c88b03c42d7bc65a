#include "core/ThisProduct.h"

#include <gtest/gtest.h>

namespace horalis {

TEST(ThisProduct, DataFolderAddsCompanyAndProduct) {
    EXPECT_EQ(ProductDataFolder("/var/lib"), "/var/lib/Tellwright/Horalis/");
    EXPECT_EQ(ProductDataFolder("/var/lib/"), "/var/lib/Tellwright/Horalis/");
    EXPECT_EQ(ProductDataFolder(""), "/Tellwright/Horalis/");
}

} // namespace horalis
