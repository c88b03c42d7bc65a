#pragma once

#include "platform/Platform.h"

#include <cstdio>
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

    // Who may read and write a file, beyond what GrantEveryoneAccess opens up.
    // True when users other than the owner (and its group) may read the file.
    virtual bool IsReadableByOthers(const std::string& path) const = 0;
    // Makes this process's account the owner of a file (never through a
    // symbolic link), so that no one else can change its rights back. True
    // when it is ours afterwards.
    virtual bool TakeOwnership(const std::string& path) const = 0;
    // Lets no one but this process's account (and the system's
    // administrators, where it has them) open a file or folder, whatever its
    // parent folder allows; what a folder holds gets the same. True when done.
    virtual bool MakePrivate(const std::string& path) const = 0;

    // Where installed programs keep their settings files, with a trailing
    // separator.
    virtual std::string SystemSettingsFolder() const = 0;
    // Opens a file for appending (created when missing) so that each write
    // lands whole at its end even while other processes append to it, and the
    // file may be moved or deleted while open. Null when it cannot be opened.
    virtual std::FILE* OpenForAppending(const std::string& path) const = 0;
};

inline const IFileSystem& FileSystem() {
    return Platform().FileSystem();
}

} // namespace horalis::platform

namespace horalis {

// The helpers under the names every program uses.
inline std::string CommonAppDataFolder() {
    return platform::FileSystem().CommonAppDataFolder();
}
inline std::string FileVersionText(const std::string& fileName) {
    return platform::FileSystem().FileVersionText(fileName);
}

// The product data folder under CommonAppDataFolder (with a trailing separator).
std::string ProductDataFolder();

// A settings file of ours by its name: beside the running program when it is
// there, else in the system settings folder.
std::string DefaultSettingsFile(const std::string& fileName);

} // namespace horalis
