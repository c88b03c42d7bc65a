#pragma once

#include "tools/CommandLine.h"

namespace horalis::tools {

// The commands that talk to a running template server as an agent does:
// server get.
void RegisterServerCommands(CommandRegistry& registry);

} // namespace horalis::tools
