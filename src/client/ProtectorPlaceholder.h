#pragma once

#include <string>

namespace horalis {

// Stands in for the Protector until it is built: loads Template.hrl (and
// ends at once when there is none), logs, and waits for a stop signal;
// SIGHUP (the session ends) sends the agent control code 203 first.
int RunProtectorPlaceholder(const std::string& settingsFile);

} // namespace horalis
