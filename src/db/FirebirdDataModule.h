#pragma once

#include "db/Connection.h"
#include "db/ConnectionSettings.h"

#include <string>
#include <vector>

namespace horalis {

// The database settings of a program and its main connection. The console
// connects it, checks the schema version and upgrades an older schema; the
// server only takes its settings, from which every request opens connections
// of its own.
//
// Settings come from section "Storage" of "Settings.ini":
//   HostName  empty (the default): the embedded engine opens the file in this
//             process, no server needed. Otherwise the database server's host.
//   Port      the server's TCP port, 3050.
//   Path      folder of "Horalis.fdb" (on the server's machine for a server):
//             by default the product data folder.
//   FileName  the database file's name in that folder, when it is not
//             "Horalis.fdb" (a database created under another name).
//   User      "Sysdba"; Password: the server's factory password. The embedded
//             engine ignores the password.
// The file holding the password should be readable by its owner only;
// WriteSettings creates it so.
class TFirebirdDataModule {
public:
    static constexpr const char* SettingsFileName = "Settings.ini";
    static constexpr const char* StorageSection = "Storage";
    static constexpr const char* DatabaseFileName = "Horalis.fdb";
    static constexpr const char* DefaultUser = "Sysdba";
    static constexpr const char* DefaultPassword = "masterkey";
    static constexpr int DefaultPort = 3050;
    static constexpr int CurrentVersion = 4;

    // Where a program finds its settings when it is not told: "Settings.ini"
    // beside the program file when there is one, else in the system's
    // settings folder (/etc/horalis/).
    static std::string DefaultSettingsFile();

    // Reads `settingsFile` (a missing file or key gives the defaults) and
    // prepares the main connection's settings; nothing is connected.
    // `defaultFolder` replaces the product data folder as the default "Path".
    explicit TFirebirdDataModule(const std::string& settingsFile = DefaultSettingsFile(),
                                 const std::string& defaultFolder = "");

    // Writes section "Storage" for `settings` (its file's folder as "Path",
    // its name as "FileName" unless that is "Horalis.fdb") into
    // `settingsFile`, keeping the rest of the file. A new file is readable
    // and writable by its owner only.
    static bool WriteSettings(const std::string& settingsFile,
                              const db::ConnectionSettings& settings, std::string* error = nullptr);

    const std::string& SettingsFile() const { return m_settingsFile; }
    // Folder of the database file, with a trailing separator.
    const std::string& DatabasePath() const { return m_databasePath; }
    const std::string& DatabaseFile() const { return m_settings.databaseFile; }
    // The main connection's settings: what every other database user copies.
    const db::ConnectionSettings& ConnectionSettings() const { return m_settings; }
    // Set when the settings file exists but could not be read; Connect then
    // fails with this text rather than quietly using the defaults.
    const std::string& SettingsError() const { return m_settingsError; }
    // Lines of the settings file that mean nothing and were ignored.
    const std::vector<std::string>& SettingsWarnings() const { return m_settingsWarnings; }

    // Opens the main connection. False with LastError: "Cannot find storage
    // file: %s" (embedded engine, or a server on this computer), "Cannot
    // connect to database (%s)", "Cannot connect to database".
    bool Connect();
    void Disconnect() { m_connection.Detach(); }
    bool Connected() const { return m_connection.IsOpen(); }
    db::Connection& MainConnection() { return m_connection; }

    // The schema version, 0 when it cannot be determined (LastError says why,
    // except for a failing version query). A failing look-up in the system
    // tables throws db::DbError to the caller.
    int GetDBVersion();
    // Look-ups in the system tables (names compared upper-cased); throw
    // db::DbError when the query fails.
    bool TableExists(const std::string& name);
    bool FieldExists(const std::string& table, const std::string& field);
    // Stores the version in SYSINT's one row (inserting it when missing).
    bool SetDBVersion(int version);
    // Brings an older schema to version 4, step by step. A version above 4 or
    // below 0, or a step that leaves the version where it was, ends with
    // false and LastError.
    bool UpgradeDatabase();

    // Creates the database file at the current schema version: `file`, or
    // DatabaseFile() when empty. Refuses a file that exists.
    bool CreateDatabase(const std::string& file = "");

    const std::string& LastError() const { return m_lastError; }

private:
    bool CountIsOne(const char* sql, const std::string& first, const std::string* second);

    std::string m_settingsFile;
    std::string m_settingsError;
    std::vector<std::string> m_settingsWarnings;
    std::string m_databasePath;
    db::ConnectionSettings m_settings;
    db::Connection m_connection;
    std::string m_lastError;
};

} // namespace horalis
