#pragma once

// The system's Firebird server on this machine, for the TCP tests and the
// benchmarks: reachable on 127.0.0.1:3050 with the installation's SYSDBA
// password, started through its init script when it does not run yet.
#include "db/ConnectionSettings.h"

#include <filesystem>
#include <string>

namespace horalis::test {

class FirebirdServer {
public:
    static constexpr int Port = 3050;

    // Whether something accepts connections on 127.0.0.1:Port.
    static bool Listening();
    // Starts the server when it does not listen yet; true when this call
    // started it. Throws std::runtime_error when it cannot be started.
    static bool StartIfNeeded();
    static void Stop();
    // The server process (the pid file its guard writes) and the guard that
    // runs it and restarts it (SIGTERM to the guard ends both); -1 when it
    // does not run.
    static long ServerPid();
    static long GuardPid();
    // The SYSDBA password of this installation (or HORALIS_TEST_SYSDBA_PASSWORD);
    // "" when it cannot be read.
    static std::string SysdbaPassword();
    // Why the TCP tests cannot run here; "" when they can.
    static std::string Unavailable();
    // TCP settings for a file on this computer.
    static db::ConnectionSettings Settings(const std::string& file);
    // Makes `folder` usable by the server's account.
    static void ShareFolder(const std::filesystem::path& folder);
};

} // namespace horalis::test
