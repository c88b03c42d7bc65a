#pragma once

#include "db/ConnectionSettings.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace horalis::db {

class Connection;

// The database of a new installation, at the current schema version, in one
// place: DatabaseSchema.cpp lists every table, generator and trigger.
class DatabaseSchema {
public:
    static constexpr int Version = 4;
    // Characters of a stored user or computer name (and of a template name).
    static constexpr std::size_t NameLength = 255;
    // Whether a row could hold `name` as a user or computer name: valid UTF-8
    // of at most NameLength characters. Any other name matches no row, and is
    // not even sent to the database, which would refuse it.
    static bool FitsNameColumn(const std::string& name);

    // The statements that build the schema in an empty database, in order.
    static const std::vector<std::string_view>& CreateStatements();

    // The statement that adds the SETTINGS table (the step from version 1 to 2).
    static std::string_view SettingsTableStatement();

    // Creates the database file and its schema, and records the version. The
    // file must not exist: the engine refuses to replace one. When building
    // the schema fails, the new file is dropped again. Throws DbError.
    static void CreateDatabase(const ConnectionSettings& settings);

    // Runs `statements` on an attached database, each in its own committed
    // transaction (the engine wants a table committed before a trigger on it).
    static void Run(Connection& connection, const std::vector<std::string_view>& statements);
};

} // namespace horalis::db
