#pragma once

#include "tools/CommandLine.h"

namespace horalis::tools {

// The commands that work on the database: create-db, template
// list/import/export/delete, user add, pc add, assign and fetch. Each takes
// "--settings FILE" naming the "Settings.ini" to use (by default the one
// beside the program, else /etc/horalis/Settings.ini).
void RegisterDatabaseCommands(CommandRegistry& registry);

} // namespace horalis::tools
