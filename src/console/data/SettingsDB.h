#pragma once

#include "console/data/StoreConnection.h"

#include <string>
#include <string_view>

namespace horalis {

// The console password, kept in the one row of the SETTINGS table so that
// every console on the same database asks for the same password: whether it
// is asked for (USEPW, 0 or 1) and the password itself (PW), stored only as a
// salted hash (see Secrets.h) and checked by hashing the typed text. Neither
// the plain password nor anything it could be read back from is kept.
//
// PW values that are not a hash: an empty PW means "no password", and only
// the empty text passes; any other value (such as a password enciphered by an
// older console) passes nothing at all, so a row nobody can read cannot open
// the console; the password must be set again. Such a value is never
// deciphered and is written back unchanged until a new password replaces it.
//
// Its connection is its own (settings copied by SetConnection), opened on
// first use. Used from one thread.
class TSettingsDB {
public:
    TSettingsDB() = default;

    // Copies the settings; an open connection is closed and reopened with
    // them on next use.
    void SetConnection(const db::ConnectionSettings& settings);

    // Reads the first row; with no row the values stay and the result is
    // true. Clears Modified. On a database error: false, LastError "Cannot
    // access settings table (%s)".
    bool Load();

    // When Modified: updates the row, or inserts it when there is none, in
    // one transaction; clears Modified. True; a database error throws
    // db::DbError and Modified stays set.
    bool Save();

    // Hashes `password` (with a fresh salt) unless it is the password held
    // already; the empty text means "no password". False when the crypto
    // library fails (LastError says why; nothing changes).
    bool SetPassword(std::string_view password);
    void SetUsePassword(bool usePassword);

    bool UsePassword() const { return m_usePassword; }
    // A password is set (PW holds a hash).
    bool HasPassword() const;
    // Whether `typed` is the console password (see above for PW values that
    // are not a hash).
    bool CheckPassword(std::string_view typed) const;

    bool Modified() const { return m_modified; }
    const std::string& LastError() const { return m_lastError; }
    const db::ConnectionSettings& ConnectionSettings() const { return m_connection.Settings(); }

private:
    bool m_modified = false;
    std::string m_lastError;
    StoreConnection m_connection;
    bool m_usePassword = false;
    // PW as stored: a hash text, "" or a value of unknown form.
    std::string m_storedPassword;
};

} // namespace horalis
