#pragma once

#include "tools/CommandLine.h"

namespace horalis::tools {

// The commands that ask the agents of the database's computers, through the
// console engine's job list: agent status and agent refresh. Each takes
// "--settings FILE" (the database) and "--data FOLDER" (the console's data
// folder, whose Config.ini says how the agents are asked).
void RegisterAgentCommands(CommandRegistry& registry);

} // namespace horalis::tools
