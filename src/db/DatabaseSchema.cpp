#include "db/DatabaseSchema.h"

#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <cstdint>
#include <optional>
#include <string>

namespace horalis::db {

namespace {

// Number of characters of a UTF-8 text; nullopt when it is not valid UTF-8.
std::optional<std::size_t> Utf8Length(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            value = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size())
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && value < 0x800) ||
            (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
            (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        i += extra + 1;
    }
    return characters;
}

// Schema version 4.
//
// Keys are always taken from the table's generator by the insert trigger, so
// a key can only come from there; programs learn it with INSERT ... RETURNING.
//
// Templates.Revision is raised by the database whenever a row's Data changes.
// The console raises the revision inside the stream on every save of a changed
// template, so the two stay equal; and since the server applies the column to
// the template after reading the stream, the revision it announces is the one
// in the stream it sends.
//
// The *_UPPER columns are derived by the database and indexed by the same
// expression, so the server's look-up by upper-cased name uses an index.
const std::vector<std::string_view> Statements = {
    "CREATE TABLE SYSINT ("
    " VERSION INTEGER NOT NULL)",

    "CREATE GENERATOR TEMPLATES_TEMPLATEID_GEN",
    "CREATE GENERATOR USERS_ID_GEN",
    "CREATE GENERATOR COMPUTERS_ID_GEN",

    "CREATE TABLE Templates ("
    " TemplateID BIGINT NOT NULL PRIMARY KEY,"
    " TemplateName VARCHAR(255) DEFAULT '' NOT NULL,"
    " TemplateDesc VARCHAR(1024) DEFAULT '' NOT NULL,"
    " Data BLOB SUB_TYPE 0,"
    " Revision INTEGER DEFAULT 0 NOT NULL)",

    "CREATE TABLE Users ("
    " ID BIGINT NOT NULL PRIMARY KEY,"
    " UserName VARCHAR(255) NOT NULL,"
    " FullName VARCHAR(255) DEFAULT '' NOT NULL,"
    " TemplateID INTEGER DEFAULT -1 NOT NULL,"
    " UserName_UPPER COMPUTED BY (UPPER(UserName)))",

    "CREATE TABLE Computers ("
    " ID BIGINT NOT NULL PRIMARY KEY,"
    " Computer VARCHAR(255) NOT NULL,"
    " IPAddress VARCHAR(15) DEFAULT '' NOT NULL,"
    " Discovered TIMESTAMP,"
    " Connected TIMESTAMP,"
    " TemplateID INTEGER DEFAULT -1 NOT NULL,"
    " UpdateReqd SMALLINT DEFAULT 0 NOT NULL,"
    " Installed SMALLINT DEFAULT 0 NOT NULL,"
    " Computer_UPPER COMPUTED BY (UPPER(Computer)))",

    "CREATE INDEX USERS_USERNAME_UPPER ON Users COMPUTED BY (UPPER(UserName))",
    "CREATE INDEX COMPUTERS_COMPUTER_UPPER ON Computers COMPUTED BY (UPPER(Computer))",

    "CREATE TRIGGER TEMPLATES_BI FOR Templates ACTIVE BEFORE INSERT POSITION 0 AS "
    "BEGIN"
    " NEW.TemplateID = GEN_ID(TEMPLATES_TEMPLATEID_GEN, 1);"
    " NEW.Revision = 0; "
    "END",

    "CREATE TRIGGER TEMPLATES_BU FOR Templates ACTIVE BEFORE UPDATE POSITION 0 AS "
    "BEGIN"
    " NEW.TemplateID = OLD.TemplateID;"
    // Blob comparison ignores trailing zero bytes, so the lengths are compared too.
    " IF (NEW.Data IS DISTINCT FROM OLD.Data"
    "     OR OCTET_LENGTH(NEW.Data) IS DISTINCT FROM OCTET_LENGTH(OLD.Data)) THEN"
    "  NEW.Revision = OLD.Revision + 1;"
    " ELSE"
    "  NEW.Revision = OLD.Revision; "
    "END",

    "CREATE TRIGGER USERS_BI FOR Users ACTIVE BEFORE INSERT POSITION 0 AS "
    "BEGIN"
    " NEW.ID = GEN_ID(USERS_ID_GEN, 1); "
    "END",

    "CREATE TRIGGER COMPUTERS_BI FOR Computers ACTIVE BEFORE INSERT POSITION 0 AS "
    "BEGIN"
    " NEW.ID = GEN_ID(COMPUTERS_ID_GEN, 1); "
    "END",
};

constexpr std::string_view SettingsStatement = "CREATE TABLE SETTINGS (\n"
                                               "USEPW SMALLINT NOT NULL,\n"
                                               "PW CHAR(100) DEFAULT '' NOT NULL);";

const std::vector<std::string_view> AllStatements = [] {
    std::vector<std::string_view> all = Statements;
    all.push_back(SettingsStatement);
    return all;
}();

} // namespace

const std::vector<std::string_view>& DatabaseSchema::CreateStatements() {
    return AllStatements;
}

bool DatabaseSchema::FitsNameColumn(const std::string& name) {
    const std::optional<std::size_t> length = Utf8Length(name);
    return length && *length <= NameLength;
}

std::string_view DatabaseSchema::SettingsTableStatement() {
    return SettingsStatement;
}

void DatabaseSchema::Run(Connection& connection, const std::vector<std::string_view>& statements) {
    for (std::string_view sql : statements) {
        Transaction transaction(connection, TransactionOptions::ReadWriteReadCommitted());
        Statement(transaction, sql).Execute();
        transaction.Commit();
    }
}

void DatabaseSchema::CreateDatabase(const ConnectionSettings& settings) {
    // Waiting for the disk at each of the schema's commits would take seconds;
    // the file is switched to forced writes once it is complete.
    Connection connection;
    connection.CreateDatabase(settings, Connection::DiskWrites::Buffered);
    try {
        Run(connection, CreateStatements());
        Transaction transaction(connection, TransactionOptions::ReadWriteReadCommitted());
        Statement insert(transaction, "INSERT INTO SYSINT (VERSION) VALUES (?)");
        insert.BindInt64(0, Version).Execute();
        transaction.Commit();
        connection.Detach();
        connection.Attach(settings, Connection::DiskWrites::Forced);
    } catch (const DbError&) {
        // Leave no half-built database behind.
        try {
            connection.DropDatabase();
        } catch (const DbError&) {
        }
        throw;
    }
}

} // namespace horalis::db
