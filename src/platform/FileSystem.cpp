#include "platform/FileSystem.h"

#include "core/ThisProduct.h"

namespace horalis {

std::string ProductDataFolder() {
    return ProductDataFolder(CommonAppDataFolder());
}

} // namespace horalis
