#include "platform/linux/LinuxFileSystem.h"

#include "platform/Processes.h"
#include "platform/linux/ElfVersionNote.h"

#include <fcntl.h>
#include <sys/stat.h>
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

bool LinuxFileSystem::IsReadableByOthers(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool LinuxFileSystem::TakeOwnership(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ours = ::fstat(fd, &info) == 0;
    if (ours && (info.st_uid != ::geteuid() || info.st_gid != ::getegid()))
        ours = ::fchown(fd, ::geteuid(), ::getegid()) == 0;
    ::close(fd);
    return ours;
}

bool LinuxFileSystem::MakePrivate(const std::string& path) const {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || fs::is_symlink(status))
        return false;
    const fs::perms mode = fs::is_directory(status) ? fs::perms::owner_all
                                                     : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(path, mode, fs::perm_options::replace, error);
    return !error;
}

std::string LinuxFileSystem::SystemSettingsFolder() const {
    return "/etc/horalis/";
}

std::FILE* LinuxFileSystem::OpenForAppending(const std::string& path) const {
    // O_APPEND: the kernel moves to the end and writes in one step.
    return std::fopen(path.c_str(), "ab");
}

} // namespace horalis::platform
