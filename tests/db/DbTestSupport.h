#pragma once

// Shared by the database tests: temporary folders, fresh databases, template
// streams and the database server for the TCP tests (FirebirdServer.h).
#include "FirebirdServer.h"

#include "core/TimeTemplate.h"
#include "db/Connection.h"
#include "db/ConnectionSettings.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace horalis::test {

// Embedded settings for `file`.
db::ConnectionSettings EmbeddedSettings(const std::string& file);

// Creates a database at the current schema version (embedded unless the
// settings say otherwise); fails the test on error.
void CreateDatabase(const db::ConnectionSettings& settings);

// Runs statements, each committed on its own.
void RunSql(const db::ConnectionSettings& settings, const std::vector<std::string>& statements);

// One text, integer or blob value of a row.
std::int64_t QueryInt(const db::ConnectionSettings& settings, const std::string& sql);

// A template with a name, description, revision, type, sites and one allowed
// segment per day (segment = day * 3), and its stream.
TTimeTemplate MakeTemplate(const std::string& name, const std::string& desc, int revision,
                           std::vector<std::string> urls = {"example.org"});
std::string StreamOf(const TTimeTemplate& item);

// Inserts a template row with `data` as its stream; gives its ID.
std::int64_t InsertTemplateRow(const db::ConnectionSettings& settings, const std::string& name,
                               const std::string& desc, const std::string& data);
std::int64_t InsertUser(const db::ConnectionSettings& settings, const std::string& name,
                        std::int64_t templateId);
std::int64_t InsertComputer(const db::ConnectionSettings& settings, const std::string& name,
                            std::int64_t templateId);

} // namespace horalis::test
