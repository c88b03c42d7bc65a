#pragma once

#include <string>

namespace Firebird {
class IMaster;
class IProvider;
class IStatus;
class IUtil;
class FbException;
} // namespace Firebird

namespace horalis::db {

// The client library of the database, shared by every connection of the
// process. It is the only place that asks the library for its master
// interface, because the embedded engine reads its configuration folder once,
// at that moment:
//
// Every program (server, console, horalis-admin) may open the same database
// file in-process at the same time. The engine allows that only in its
// "SuperClassic" mode, and only when all processes use that mode and the same
// lock folder. So, before the library starts, the environment variable
// FIREBIRD is pointed at a private configuration folder (by default
// "firebird/" in the product data folder) holding a firebird.conf with that
// mode and a copy of the character-set module. The lock folder stays the
// engine's default, so a tool run with the stock configuration is refused by
// the engine instead of corrupting the file. A FIREBIRD variable set by the
// administrator is left alone.
class FirebirdClient {
public:
    // The configuration folder used when FIREBIRD is not set: call before the
    // first connection of the process; later calls change nothing.
    static void SetEngineConfigFolder(const std::string& folder);

    // Starts the library on first use.
    static FirebirdClient& Instance();

    Firebird::IMaster* Master() const { return m_master; }
    Firebird::IUtil* Util() const { return m_util; }
    Firebird::IProvider* Provider() const { return m_provider; }

    // Why the private engine configuration could not be prepared; "" when
    // it was, or when FIREBIRD was set from outside. Embedded connections
    // refuse to open with this text, connections to a server do not care.
    const std::string& EngineSetupError() const { return m_engineSetupError; }
    // The engine configuration folder in effect for this process.
    const std::string& EngineConfigFolder() const { return m_engineConfigFolder; }

    // The status as the library words it, lines joined by "\n".
    std::string FormatStatus(Firebird::IStatus* status) const;
    std::string FormatException(const Firebird::FbException& error) const;

    // Writes the private configuration into `folder` (creating it) unless it
    // is there already. False with the reason when the folder cannot be
    // made, is writable by everyone, or a file cannot be written.
    static bool PrepareEngineConfigFolder(const std::string& folder, std::string& error);

    FirebirdClient(const FirebirdClient&) = delete;
    FirebirdClient& operator=(const FirebirdClient&) = delete;

private:
    FirebirdClient();

    // The master and util interfaces are not reference-counted; the
    // dispatcher is kept for the life of the process and never given back.
    Firebird::IMaster* m_master = nullptr;
    Firebird::IUtil* m_util = nullptr;
    Firebird::IProvider* m_provider = nullptr;
    std::string m_engineSetupError;
    std::string m_engineConfigFolder;
};

} // namespace horalis::db
