#include "platform/Platform.h"

#include "core/ThisProduct.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxNetworkIdentity.h"
#include "platform/linux/LinuxSystemInfo.h"

#include <filesystem>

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

std::string DefaultSettingsFile(const std::string& fileName) {
    const auto& files = platform::FileSystem();
    const std::filesystem::path program(files.ExecutablePath());
    if (!program.empty()) {
        const auto beside = program.parent_path() / fileName;
        std::error_code error;
        if (std::filesystem::is_regular_file(beside, error))
            return beside.string();
    }
    return files.SystemSettingsFolder() + fileName;
}

} // namespace horalis
