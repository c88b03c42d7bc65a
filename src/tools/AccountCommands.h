#pragma once

#include "tools/CommandLine.h"

namespace horalis::tools {

// The commands on the users and computers of the database, through the
// console engine: user list/remove, pc list/remove, assignments and
// effective. Each takes "--settings FILE" (the database) and "--data FOLDER"
// (the console's data folder).
void RegisterAccountCommands(CommandRegistry& registry);

} // namespace horalis::tools
