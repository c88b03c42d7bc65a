/*
 * Moves window placements between Qt widgets and the settings file. PlacementOf reads a window's
 * state and its restored geometry. RestoreFormPlacement takes the window's own geometry as the
 * design, has the stored placement fitted to the screen's usable area and applies it.
 * SaveFormPlacement writes the current placement and reports whether the file was written.
 */
#include "console/ui/WindowPlacement.h"

#include "core/IniFile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace horalis {

namespace {

// The right and bottom edges of the usable part of the screen, in the
// desktop's coordinates, which is what placements are measured against.
ScreenSize UsableArea(const QWidget& form) {
    const QScreen* screen = form.screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {form.x() + form.width(), form.y() + form.height()};
    const QRect area = screen->availableGeometry();
    // The edges lie one past the last usable pixel, not at QRect::right(): an area at (0,0) of
    // 1920 by 1040 gives {1920, 1040}.
    return {area.x() + area.width(), area.y() + area.height()};
}

} // namespace

FormPlacement PlacementOf(const QWidget& form) {
    const Qt::WindowStates states = form.windowState();
    FormPlacement placement;
    // Minimised is tested first, so a window that is both minimised and maximised is saved as
    // Minimised.
    placement.state = states.testFlag(Qt::WindowMinimized)   ? WindowState::Minimised
                      : states.testFlag(Qt::WindowMaximized) ? WindowState::Maximised
                                                             : WindowState::Normal;
    QRect geometry = form.geometry();
    // normalGeometry is the size and position the window returns to when restored; when it is
    // invalid, the current geometry is kept.
    if (placement.state != WindowState::Normal && form.normalGeometry().isValid())
        geometry = form.normalGeometry();
    placement.width = geometry.width();
    placement.height = geometry.height();
    placement.left = geometry.x();
    placement.top = geometry.y();
    return placement;
}

void RestoreFormPlacement(QWidget& form, const std::string& iniFileName, std::string_view section) {
    FormPlacement design = PlacementOf(form);
    // The design is forced to Normal, so only the stored state can minimise or maximise the
    // window.
    design.state = WindowState::Normal;
    const IniFile settings(iniFileName);
    const FormPlacement placement =
        RestoreFormPlacement(design, settings, section, UsableArea(form));
    // Left alone where nothing changes, so that a window with nothing stored
    // opens where the system puts it rather than in the corner.
    if (placement.left != design.left || placement.top != design.top)
        form.setGeometry(placement.left, placement.top, placement.width, placement.height);
    else if (placement.width != design.width || placement.height != design.height)
        form.resize(placement.width, placement.height);
    // Both flags are cleared first so a stored Normal undoes an earlier minimise or maximise,
    // while other state flags are kept.
    Qt::WindowStates states = form.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (placement.state == WindowState::Minimised)
        states |= Qt::WindowMinimized;
    else if (placement.state == WindowState::Maximised)
        states |= Qt::WindowMaximized;
    form.setWindowState(states);
}

bool SaveFormPlacement(const QWidget& form, const std::string& iniFileName,
                       std::string_view section) {
    IniFile settings(iniFileName);
    SaveFormPlacement(PlacementOf(form), settings, section);
    // The placement is held only in memory until UpdateFile writes it.
    return settings.UpdateFile();
}

} // namespace horalis
