#include "platform/FileSystem.h"

#include "core/ThisProduct.h"

#include <filesystem>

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
