#pragma once

#include <string>

namespace horalis {

// One console per user session: a lock on a file in the session's runtime
// folder, held until the object goes (or the process ends, whatever way).
class ConsoleInstanceLock {
public:
    // `folder` empty: $XDG_RUNTIME_DIR, else a folder of this user's own
    // under the system's temporary folder.
    explicit ConsoleInstanceLock(std::string folder = {});
    ~ConsoleInstanceLock();
    ConsoleInstanceLock(const ConsoleInstanceLock&) = delete;
    ConsoleInstanceLock& operator=(const ConsoleInstanceLock&) = delete;

    // False when another console of this session holds the lock (or the
    // folder cannot be used, with Error() saying why).
    bool Acquired() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

} // namespace horalis
