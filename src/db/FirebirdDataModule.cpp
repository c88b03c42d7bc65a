/*
 * Loads the storage section of a settings file into ConnectionSettings, opens the database with
 * it, and reads, upgrades or creates its schema. The constructor reads every value through
 * CheckedSettings and keeps the first unreadable-file or refused-value message in m_settingsError;
 * Connect refuses to open anything while that is set. Existence checks look names up in the
 * engine's system tables through CountIsOne, each in its own read-only transaction.
 * UpgradeDatabase raises the recorded version step by step and re-reads it after each step.
 * Failures come back as false, with the text in m_lastError.
 */
#include "db/FirebirdDataModule.h"

#include "core/CheckedSettings.h"
#include "core/IniFile.h"
#include "db/DatabaseSchema.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"
#include "platform/FileSystem.h"

#include <filesystem>
#include <system_error>

namespace horalis {

namespace {

namespace fs = std::filesystem;
using db::DbError;
using db::Statement;
using db::Transaction;
using db::TransactionOptions;

// Identifiers are stored upper-cased in the system tables.
std::string UpperIdentifier(std::string name) {
    // Only ASCII letters change, e.g. "sysint" becomes "SYSINT"; UTF-8 bytes are left as they are.
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

std::string WithTrailingSeparator(std::string path) {
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += '/';
    return path;
}

// A name of a file in a folder: no folder part of its own.
bool IsPlainFileName(const std::string& name) {
    // e.g. "data.fdb" passes while "sub/data.fdb" and ".." fail; an empty name also passes, so
    // callers test emptiness themselves.
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    // A path that cannot be examined counts as not a regular file, and nothing is thrown.
    return fs::is_regular_file(path, ec);
}

} // namespace

std::string TFirebirdDataModule::DefaultSettingsFile() {
    return horalis::DefaultSettingsFile(SettingsFileName);
}

TFirebirdDataModule::TFirebirdDataModule(const std::string& settingsFile,
                                         const std::string& defaultFolder)
    : m_settingsFile(settingsFile) {
    IniFile ini;
    std::string error;
    // An empty settingsFile means defaults only; a load error is kept and later blocks Connect.
    if (!settingsFile.empty() && !ini.LoadFromFile(settingsFile, &error))
        m_settingsError = "Cannot read the settings file " + settingsFile + " (" + error + ")";
    CheckedSettings checked(ini);
    const std::string folder = defaultFolder.empty() ? ProductDataFolder() : defaultFolder;
    m_databasePath = WithTrailingSeparator(checked.String(StorageSection, "Path", folder));
    const std::string fileName = checked.String(StorageSection, "FileName", "");
    // A FileName with a folder part is refused, e.g. "x/y.fdb"; the path below then falls back to
    // DatabaseFileName, and the refusal stops Connect.
    if (!fileName.empty() && !IsPlainFileName(fileName))
        checked.Refuse(StorageSection, "FileName", "must name a file in Path");
    m_settings.databaseFile =
        m_databasePath + (fileName.empty() || !IsPlainFileName(fileName) ? DatabaseFileName
                                                                          : fileName);
    m_settings.hostName = checked.String(StorageSection, "HostName", "");
    // When the key is absent DefaultPort is used; the value is checked against the range 1 to
    // 65535.
    m_settings.port = checked.Integer(StorageSection, "Port", DefaultPort, 1, 65535);
    m_settings.user = checked.String(StorageSection, "User", DefaultUser);
    m_settings.password = checked.String(StorageSection, "Password", DefaultPassword);
    m_settingsWarnings = checked.Warnings();
    // A value that cannot be used must not quietly become another database.
    if (m_settingsError.empty() && !checked.Errors().empty())
        m_settingsError = checked.Errors().front();
}

bool TFirebirdDataModule::WriteSettings(const std::string& settingsFile,
                                        const db::ConnectionSettings& settings,
                                        std::string* error) {
    IniFile ini;
    // The existing file is loaded first so other sections and keys survive; if it cannot be
    // loaded, nothing is written.
    if (!ini.LoadFromFile(settingsFile, error))
        return false;
    // Path and FileName are split back out of databaseFile, e.g. "/srv/db/h.fdb" gives Path
    // "/srv/db/" and FileName "h.fdb".
    const fs::path file(settings.databaseFile);
    const std::string fileName = file.filename().string();
    ini.WriteString(StorageSection, "HostName", settings.hostName);
    ini.WriteInteger(StorageSection, "Port", settings.port);
    ini.WriteString(StorageSection, "Path", WithTrailingSeparator(file.parent_path().string()));
    // For the default name the key is deleted, and the constructor rebuilds the same path from its
    // default.
    if (fileName.empty() || fileName == DatabaseFileName)
        ini.DeleteKey(StorageSection, "FileName");
    else
        ini.WriteString(StorageSection, "FileName", fileName);
    ini.WriteString(StorageSection, "User", settings.user);
    ini.WriteString(StorageSection, "Password", settings.password);
    // The file holds the password, so a newly created one is given owner-only permissions.
    ini.SetNewFilePermissions(IniFile::OwnerOnly);
    return ini.SaveToFile(settingsFile, error);
}

bool TFirebirdDataModule::Connect() {
    // Any earlier attachment is dropped first, so a failed Connect leaves none open.
    Disconnect();
    if (!m_settingsError.empty()) {
        m_lastError = m_settingsError;
        return false;
    }
    // This is checked only where the file is on this computer; a remote server's path lies on its
    // own machine.
    if (m_settings.IsLocalFile() && !IsRegularFile(m_settings.databaseFile)) {
        m_lastError = "Cannot find storage file: " + m_settings.databaseFile;
        return false;
    }
    try {
        m_connection.Attach(m_settings);
    } catch (const DbError& error) {
        m_lastError = std::string("Cannot connect to database (") + error.what() + ")";
        return false;
    }
    // Covers an Attach that returned without throwing but left no open attachment.
    if (!m_connection.IsOpen()) {
        m_lastError = "Cannot connect to database";
        return false;
    }
    return true;
}

bool TFirebirdDataModule::CountIsOne(const char* sql, const std::string& first,
                                     const std::string* second) {
    Transaction transaction(m_connection, TransactionOptions::ReadOnlyReadCommitted());
    Statement query(transaction, sql);
    // Unquoted identifiers are stored upper-cased, so "sysint" must be sent as "SYSINT" to match.
    query.BindText(0, UpperIdentifier(first));
    if (second != nullptr)
        query.BindText(1, UpperIdentifier(*second));
    query.Open();
    // Only a count of exactly 1 is true; a missing row or any other count is false.
    const bool one = query.Fetch() && query.GetInt64("Count") == 1;
    query.Close();
    transaction.Commit();
    return one;
}

bool TFirebirdDataModule::TableExists(const std::string& name) {
    // RDB$VIEW_SOURCE IS NULL restricts the match to tables and excludes views.
    return CountIsOne("SELECT COUNT(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                      "(RDB$RELATION_NAME = ?) AND RDB$VIEW_SOURCE IS NULL",
                      name, nullptr);
}

bool TFirebirdDataModule::FieldExists(const std::string& table, const std::string& field) {
    // The WHERE condition on T makes the LEFT JOINs act as inner joins, so a field counts only
    // when its type code is listed under RDB$FIELD_TYPE.
    return CountIsOne("SELECT COUNT(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF "
                      "LEFT JOIN RDB$FIELDS F ON (F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE) "
                      "LEFT JOIN RDB$TYPES T ON (T.RDB$TYPE = F.RDB$FIELD_TYPE) "
                      "WHERE RF.RDB$RELATION_NAME = ? AND T.RDB$FIELD_NAME = 'RDB$FIELD_TYPE' "
                      "AND RF.RDB$FIELD_NAME = ?",
                      table, &field);
}

int TFirebirdDataModule::GetDBVersion() {
    // These checks sit outside the try, so a DbError they throw reaches the caller;
    // UpgradeDatabase catches it.
    if (!TableExists("SYSINT")) {
        m_lastError = "System Table missing from Database";
        return 0;
    }
    if (!FieldExists("sysint", "version")) {
        m_lastError = "System Table missing Version Field";
        return 0;
    }
    try {
        Transaction transaction(m_connection, TransactionOptions::ReadOnlyReadCommitted());
        Statement query(transaction, "SELECT FIRST 1 VERSION FROM SYSINT");
        query.Open();
        // An empty SYSINT table also reads as version 0.
        if (!query.Fetch()) {
            m_lastError = "Unable to determine DB version";
            return 0;
        }
        const std::int64_t version = query.GetInt64("Version");
        query.Close();
        transaction.Commit();
        return static_cast<int>(version);
    } catch (const DbError&) {
        // A failed query returns 0 without setting m_lastError.
        return 0;
    }
}

bool TFirebirdDataModule::SetDBVersion(int version) {
    try {
        Transaction transaction(m_connection, TransactionOptions::ReadWriteReadCommitted());
        Statement update(transaction, "UPDATE SYSINT SET VERSION = ?");
        // Execute returns the number of rows changed; 0 means SYSINT is empty, so one row is
        // inserted in the same transaction.
        if (update.BindInt64(0, version).Execute() == 0) {
            Statement insert(transaction, "INSERT INTO SYSINT (VERSION) VALUES (?)");
            insert.BindInt64(0, version).Execute();
        }
        transaction.Commit();
        return true;
    } catch (const DbError& error) {
        m_lastError = std::string("Unable to set the version information: ") + error.what();
        return false;
    }
}

bool TFirebirdDataModule::UpgradeDatabase() {
    try {
        // A missing or unreadable version reads as 0 and takes the same step as version 1.
        int version = GetDBVersion();
        bool stepDone = true;
        while (stepDone && version != CurrentVersion) {
            if (version < 0 || version > CurrentVersion) {
                m_lastError = "The database has schema version " + std::to_string(version) +
                              ", which this program cannot use (it knows versions 0 to " +
                              std::to_string(CurrentVersion) + ")";
                return false;
            }
            // Versions 0 and 1 both go to 2 by adding SETTINGS; every later version only has its
            // number raised by one, with no schema change.
            if (version <= 1) {
                // An earlier attempt may have created the table and then failed
                // to record the version: do not fail on it forever.
                if (!TableExists("SETTINGS")) {
                    Transaction transaction(m_connection,
                                            TransactionOptions::ReadWriteReadCommitted());
                    try {
                        Statement(transaction, db::DatabaseSchema::SettingsTableStatement())
                            .Execute();
                        transaction.Commit();
                    } catch (const DbError& error) {
                        // The failed CREATE is rolled back, so nothing is left half-done.
                        transaction.Rollback();
                        m_lastError = error.what();
                        return false;
                    }
                }
                stepDone = SetDBVersion(2);
            } else {
                stepDone = SetDBVersion(version + 1);
            }
            if (!stepDone)
                break;
            const int previous = version;
            version = GetDBVersion();
            // Each step must raise the number it then reads back; otherwise the loop could go on
            // forever.
            if (version <= previous) {
                // Guards against a loop that would never end.
                m_lastError = "The database version stays at " + std::to_string(version) +
                              " after an upgrade step";
                return false;
            }
        }
        // False here means SetDBVersion failed and has already set m_lastError.
        return stepDone;
    } catch (const DbError& error) {
        m_lastError = error.what();
        return false;
    }
}

bool TFirebirdDataModule::CreateDatabase(const std::string& file) {
    // A copy, so a file given here does not change m_settings.
    db::ConnectionSettings settings = m_settings;
    if (!file.empty())
        settings.databaseFile = file;
    std::error_code ec;
    // The engine will not replace an existing file, so a local file is refused before anything
    // else is done.
    if (settings.IsLocalFile() && fs::exists(settings.databaseFile, ec)) {
        m_lastError = "Storage file already exists: " + settings.databaseFile;
        return false;
    }
    if (settings.IsEmbedded()) {
        const fs::path folder = fs::path(settings.databaseFile).parent_path();
        // create_directories returns false for a folder that already exists, but with no error
        // code, so only a set ec counts as failure.
        if (!folder.empty() && !fs::create_directories(folder, ec) && ec) {
            m_lastError = "Cannot create the folder " + folder.string() + " (" + ec.message() + ")";
            return false;
        }
    }
    try {
        // If building the schema fails, the half-built file is dropped before the DbError arrives
        // here.
        db::DatabaseSchema::CreateDatabase(settings);
        return true;
    } catch (const DbError& error) {
        m_lastError = std::string("Cannot create the database (") + error.what() + ")";
        return false;
    }
}

} // namespace horalis
