#include "core/FormPlacement.h"

#include "core/IniFile.h"

#include <cstdint>

namespace horalis {

FormPlacement RestoreFormPlacement(const FormPlacement& design, const IniFile& settings,
                                   std::string_view section, ScreenSize screen) {
    // Wide enough that no stored value can overflow the sums below.
    std::int64_t width = design.width;
    std::int64_t height = design.height;
    std::int64_t left = design.left;
    std::int64_t top = design.top;
    WindowState state = design.state;

    switch (settings.ReadInteger(section, "SectionState", 0)) {
    case 0:
        width = settings.ReadInteger(section, "Width", design.width);
        height = settings.ReadInteger(section, "Height", design.height);
        left = settings.ReadInteger(section, "Left", design.left);
        top = settings.ReadInteger(section, "Top", design.top);
        state = WindowState::Normal;
        break;
    case 1:
        state = WindowState::Minimised;
        break;
    case 2:
        state = WindowState::Maximised;
        break;
    default:
        break;
    }

    // Never smaller than designed; a window that was also pushed off the
    // left or shrunk in height goes back to its design place.
    if (width < design.width) {
        width = design.width;
        if (left < 0 || height < design.height) {
            height = design.height;
            left = design.left;
            top = design.top;
        }
    }
    if (height < design.height) {
        height = design.height;
        if (top < 0) {
            width = design.width;
            left = design.left;
            top = design.top;
        }
    }
    // Pull the left and top edges onto the screen, giving up what lay off it.
    if (left < 0) {
        width += left;
        left = 20;
    }
    if (top < 0) {
        height += top;
        top = 20;
    }
    if (left + width > screen.width)
        width = screen.width - left;
    if (top + height > screen.height)
        height = screen.height - top;

    // A window stored beyond the screen's right or bottom edge (a screen
    // that has gone) would be left with no size at all: use the design
    // placement instead.
    if (width < 1 || height < 1) {
        width = design.width;
        height = design.height;
        left = design.left;
        top = design.top;
    }

    return FormPlacement{static_cast<int>(width), static_cast<int>(height), static_cast<int>(left),
                         static_cast<int>(top), state};
}

void SaveFormPlacement(const FormPlacement& placement, IniFile& settings,
                       std::string_view section) {
    settings.WriteInteger(section, "Width", placement.width);
    settings.WriteInteger(section, "Height", placement.height);
    settings.WriteInteger(section, "Left", placement.left);
    settings.WriteInteger(section, "Top", placement.top);
    settings.WriteInteger(section, "SectionState", static_cast<int>(placement.state));
}

} // namespace horalis
