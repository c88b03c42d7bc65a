#pragma once

#include <string>

namespace horalis::db {

// Where a database is and who opens it: everything a connection needs. Copied
// by value into every connection, so a later change of one copy never
// reaches the others.
struct ConnectionSettings {
    static constexpr int DefaultPort = 3050;

    // The database file: a local path for the embedded engine, the path on
    // the server's machine otherwise.
    std::string databaseFile;
    // Empty: the file is opened in this process by the embedded engine (no
    // server). Otherwise the host of a database server reached over TCP.
    std::string hostName;
    int port = DefaultPort;
    std::string user = "SYSDBA";
    // Ignored by the embedded engine. Never put into a message or a log.
    std::string password;

    bool IsEmbedded() const { return hostName.empty(); }
    // True for the embedded engine and for a server on this computer's
    // loopback address, where the file can be checked before connecting.
    bool IsLocalFile() const;
    // What the client library is given: the file itself, or
    // "host/port:file" for a server.
    std::string ConnectString() const;
};

} // namespace horalis::db
