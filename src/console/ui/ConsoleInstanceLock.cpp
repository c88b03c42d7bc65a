/*
 * Holds an exclusive flock on a lock file so that only one console runs per user. The lock file
 * lives in the runtime folder, or else in a private per-user folder under the temporary folder.
 * The constructor does all the work and records a reason on failure. Closing the descriptor, which
 * the destructor does, releases the lock.
 */
#include "console/ui/ConsoleInstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace horalis {

namespace {

std::string DefaultFolder(std::string& error)
{
    // A non-empty XDG_RUNTIME_DIR is used as it is, without the ownership checks below.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        return runtime;
    // A folder only this user may enter, so nobody else can hold our lock.
    const char* temp = std::getenv("TMPDIR");
    const std::string folder = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
                               "/horalis-console-" + std::to_string(::getuid());
    // EEXIST is accepted because the folder may remain from an earlier run. That is why the checks
    // that follow are needed.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    // lstat does not follow symlinks, so a link in place of the folder fails the directory test.
    // The folder must also belong to this user and have no group or other permission bits.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0) {
        error = folder + " is not a private folder of this user";
        return {};
    }
    return folder;
}

} // namespace

ConsoleInstanceLock::ConsoleInstanceLock(std::string folder)
{
    if (folder.empty())
        folder = DefaultFolder(m_error);
    if (folder.empty())
        return;
    const std::string file = folder + "/horalis-console.lock";
    // O_NOFOLLOW refuses a symlink as the lock file. O_CLOEXEC keeps programs started by the
    // console from inheriting the descriptor and, with it, the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = "cannot open " + file + ": " + std::strerror(errno);
        return;
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno == EWOULDBLOCK ? "another console runs" : std::string(std::strerror(errno));
        ::close(fd);
        return;
    }
    // m_fd is set only once the lock is held, so Acquired() reflects exactly that.
    m_fd = fd;
}

ConsoleInstanceLock::~ConsoleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace horalis
