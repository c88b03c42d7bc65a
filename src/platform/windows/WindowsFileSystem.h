#pragma once

#include "platform/FileSystem.h"

namespace horalis::platform {

// ProgramData for the common data, the version resource for versions, ACLs
// for who may read a file.
class WindowsFileSystem final : public IFileSystem {
public:
    std::string CommonAppDataFolder() const override;
    std::string FileVersionText(const std::string& fileName) const override;
    std::string ExecutablePath() const override;
    bool IsReadableByOthers(const std::string& path) const override;
    bool TakeOwnership(const std::string& path) const override;
    bool MakePrivate(const std::string& path) const override;
    std::string SystemSettingsFolder() const override;
    std::FILE* OpenForAppending(const std::string& path) const override;
};

} // namespace horalis::platform
