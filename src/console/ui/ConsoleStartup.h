#pragma once

#include "console/data/MPManager.h"

namespace horalis {

// Before the console shows anything: its manager must start (else the error
// box, and false), and, when the console password is switched on, the
// password must be given (one try). A manager of its own, freed before the
// main window builds the one it keeps.
bool MayStart(const TMPManager::Places& places);

} // namespace horalis
