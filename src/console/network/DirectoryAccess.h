#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace horalis {

// How the console reaches the directory: the server to use when a search path
// names none, whom it binds as, and the bounds of every search. The console
// fills it from its settings ("Domain Login", "Domain Password"); nothing here
// reads settings itself.
struct DirectoryAccess {
    // "host", "host:port", "[v6 address]:port", or an ldap://, ldaps:// or
    // ldapi:// address. Used when the search path names no server.
    std::string server;
    // The name to bind as; empty binds anonymously (unless saslExternal).
    std::string login;
    // The login's password. It lives only here, in memory: no error text,
    // log line or file ever carries it, and it is sent only over a protected
    // connection or to a server on this machine.
    std::string password;
    // Bind with SASL EXTERNAL (the identity of the TLS certificate or of the
    // local socket's peer) instead of a login.
    bool saslExternal = false;
    // Ask for StartTLS on ldap:// connections. Without a password a server
    // that cannot do it is still used in the clear.
    bool startTls = true;
    // A file of certificate authorities to trust besides the system's, for
    // servers with certificates of the organisation's own authority. The
    // server's certificate is always checked.
    std::string tlsCaFile;

    // More entries than this end the search with an error rather than
    // letting a huge directory fill the console's memory.
    std::size_t resultLimit = 100000;
    // What the server may spend on one page, and what we wait for it.
    std::chrono::seconds pageTimeLimit{30};
    // Connecting, and each read or write on the connection.
    std::chrono::seconds networkTimeout{10};
    // The whole search, all pages together.
    std::chrono::seconds searchTimeLimit{600};

    // Whether a host name or address is this machine. Empty: loopback
    // addresses (and ldapi:// sockets) only. A seam so that a server on
    // loopback can stand in for one on another machine.
    std::function<bool(const std::string& host)> isLocalHost;
};

} // namespace horalis
