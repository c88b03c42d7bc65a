#pragma once

#include <string_view>

namespace horalis {

class IniFile;

enum class WindowState { Normal = 0, Minimised = 1, Maximised = 2 };

// A window's size, position and state as kept in "Screens.ini"; the user
// interface maps it to and from its windows.
struct FormPlacement {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    WindowState state = WindowState::Normal;

    bool operator==(const FormPlacement&) const = default;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// The placement a window gets from `section` of `settings`, starting from its
// design placement: the stored size and position for a normal window, the
// design ones for a minimised or maximised one, then pulled back where it
// would be smaller than designed or reach past the screen's edges.
FormPlacement RestoreFormPlacement(const FormPlacement& design, const IniFile& settings,
                                   std::string_view section, ScreenSize screen);

// Writes "Width", "Height", "Left", "Top" and "SectionState" into `section`;
// saving the file is the caller's.
void SaveFormPlacement(const FormPlacement& placement, IniFile& settings, std::string_view section);

} // namespace horalis
