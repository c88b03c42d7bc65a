#include "platform/Platform.h"

#include "core/ThisProduct.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxNetworkIdentity.h"
#include "platform/linux/LinuxSystemInfo.h"

namespace horalis::platform {

const IFileSystem& FileSystem() {
    static const LinuxFileSystem instance;
    return instance;
}

const INetworkIdentity& NetworkIdentity() {
    static const LinuxNetworkIdentity instance;
    return instance;
}

const ISystemInfo& SystemInfo() {
    static const LinuxSystemInfo instance;
    return instance;
}

} // namespace horalis::platform

namespace horalis {

std::string ProductDataFolder() {
    return ProductDataFolder(CommonAppDataFolder());
}

} // namespace horalis
