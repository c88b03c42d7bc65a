#pragma once

#include "core/FormPlacement.h"

#include <string>
#include <string_view>

class QWidget;

namespace horalis {

// A top-level window's size, position (of its client area, in
// device-independent pixels) and state, kept in `section` of the settings
// file `iniFileName` ("Screens.ini" in the data folder).

// Before the window is shown: takes its current size and position as the
// design placement, reads the stored one and fits it into the available
// area of the window's screen.
void RestoreFormPlacement(QWidget& form, const std::string& iniFileName, std::string_view section);

// When the window closes. A minimised or maximised window keeps the size and
// position it has when restored. False when the file could not be written
// (callers ignore it: the window just opens where it was designed to).
bool SaveFormPlacement(const QWidget& form, const std::string& iniFileName,
                       std::string_view section);

// The window's placement as it would be saved.
FormPlacement PlacementOf(const QWidget& form);

} // namespace horalis
