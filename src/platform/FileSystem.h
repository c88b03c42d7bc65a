#pragma once

#include <string>

namespace horalis::platform {

// Files and folders as the operating system knows them.
class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // The all-users application data folder, without a trailing separator;
    // "" when it cannot be determined.
    virtual std::string CommonAppDataFolder() const = 0;

    // "major.minor.release.build" embedded in a program file by our build;
    // "" when the file has none or cannot be read.
    virtual std::string FileVersionText(const std::string& fileName) const = 0;

    // The running program's own file.
    virtual std::string ExecutablePath() const = 0;

    // Where installed programs keep their settings files, with a trailing
    // separator.
    virtual std::string SystemSettingsFolder() const = 0;
};

} // namespace horalis::platform
