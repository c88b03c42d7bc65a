#pragma once

#include <QIcon>

namespace horalis {

// The console's small pictures, drawn rather than loaded so they stay sharp
// at every scale: a PC, a user, a job under way, and a warning.
QIcon ComputerIcon();
QIcon UserIcon();
QIcon BusyIcon();
QIcon WarningIcon();

} // namespace horalis
