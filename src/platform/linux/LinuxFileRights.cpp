#include "platform/FileRights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace horalis::platform {

bool IsReadableByOthers(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool TakeOwnership(const std::string& path) {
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

} // namespace horalis::platform
