#include "platform/linux/LinuxFileSystem.h"

#include "platform/Processes.h"
#include "platform/linux/ElfVersionNote.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace horalis::platform {

std::string LinuxFileSystem::CommonAppDataFolder() const {
    // Tests and private installations move the whole data tree with one variable.
    if (const char* root = std::getenv("HORALIS_DATA_ROOT"); root != nullptr && *root != '\0') {
        std::string folder = root;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    return "/var/lib";
}

std::string LinuxFileSystem::FileVersionText(const std::string& fileName) const {
    return ReadElfVersionNote(fileName);
}

std::string LinuxFileSystem::ExecutablePath() const {
    // Also after an update replaced our file while we run: the file at our
    // place, not the " (deleted)" name of the old one.
    return Processes().ProcessImagePath(::getpid());
}

std::string LinuxFileSystem::SystemSettingsFolder() const {
    return "/etc/horalis/";
}

} // namespace horalis::platform
