/*
 * Holds the console password settings of the Settings table in memory. Load copies the first row's
 * PW, with trailing blanks removed, and its UsePW. The setters change these values and raise the
 * modified flag only on a real change, and Save writes them back only while that flag is set. PW
 * is held only as a hash text, made by HashPassword and checked by PasswordMatches. Database
 * errors pass through DropIfLost, so a lost connection is attached anew on next use.
 */
#include "console/data/SettingsDB.h"

#include "console/data/Secrets.h"
#include "core/TextCipher.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

namespace horalis {
namespace {

// PW is a CHAR column: the database pads it with blanks.
std::string WithoutPadding(std::string text) {
    // For an empty or all-blank text, find_last_not_of gives npos; npos + 1 wraps to 0, and
    // erase(0) empties the text. For "ab  " the last non-blank is at 1, so erasing from 2 leaves
    // "ab".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

} // namespace

void TSettingsDB::SetConnection(const db::ConnectionSettings& settings) {
    m_connection.SetSettings(settings);
}

bool TSettingsDB::Load() {
    m_lastError.clear();
    try {
        db::Transaction transaction(m_connection.Open(),
                                    db::TransactionOptions::ReadOnlyReadCommitted());
        db::Statement query(transaction, "Select * FROM Settings");
        query.Open();
        // With no row, the fields keep their earlier values, yet Modified is still cleared below.
        if (query.Fetch()) {
            m_storedPassword = WithoutPadding(query.GetText("PW"));
            m_usePassword = query.GetInt64("UsePW") != 0;
        }
        query.Close();
        transaction.Commit();
        m_modified = false;
        return true;
    } catch (const db::DbError& error) {
        m_lastError = std::string("Cannot access settings table (") + error.what() + ")";
        m_connection.DropIfLost(error);
        return false;
    }
}

bool TSettingsDB::Save() {
    if (!m_modified)
        return true;
    try {
        db::Transaction transaction(m_connection.Open(),
                                    db::TransactionOptions::ReadWriteReadCommitted());
        // The update has no WHERE, so it sets every row; a count of 0 means the table is empty,
        // and the insert then makes its row.
        const std::uint64_t changed =
            db::Statement(transaction, "UPDATE Settings SET PW=?, UsePW=?")
                .BindText(0, m_storedPassword)
                .BindInt64(1, m_usePassword ? 1 : 0)
                .Execute();
        if (changed == 0)
            db::Statement(transaction, "INSERT INTO Settings(PW, UsePW) VALUES (?, ?)")
                .BindText(0, m_storedPassword)
                .BindInt64(1, m_usePassword ? 1 : 0)
                .Execute();
        transaction.Commit();
        m_modified = false;
        return true;
    } catch (const db::DbError& error) {
        m_connection.DropIfLost(error);
        // Modified stays set, so a later Save writes the same values again.
        throw;
    }
}

bool TSettingsDB::SetPassword(std::string_view password) {
    if (password.empty()) {
        if (!m_storedPassword.empty()) {
            m_storedPassword.clear();
            m_modified = true;
        }
        return true;
    }
    // An unchanged password keeps its salt and hash and marks nothing modified. A PW of unknown
    // form matches nothing, so it is replaced here.
    if (CheckPassword(password))
        return true; // the same password: the stored hash stays
    try {
        m_storedPassword = HashPassword(password);
    } catch (const CipherError& error) {
        // HashPassword threw before the assignment, so PW is unchanged.
        m_lastError = error.what();
        return false;
    }
    m_modified = true;
    return true;
}

void TSettingsDB::SetUsePassword(bool usePassword) {
    if (usePassword != m_usePassword) {
        m_usePassword = usePassword;
        m_modified = true;
    }
}

bool TSettingsDB::HasPassword() const {
    return IsPasswordHash(m_storedPassword);
}

bool TSettingsDB::CheckPassword(std::string_view typed) const {
    if (m_storedPassword.empty())
        return typed.empty();
    return PasswordMatches(typed, m_storedPassword);
}

} // namespace horalis
