#pragma once

#include "tools/CommandLine.h"

namespace horalis::tools {

// "template new", "template show" and "template check": template files
// (Template.hrl and the like) without a database.
void RegisterTemplateFileCommands(CommandRegistry& registry);

} // namespace horalis::tools
