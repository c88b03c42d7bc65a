/*
 * Presents a TTimeGrid to QAccessible as a table of cell interfaces. A factory, installed once,
 * gives each TTimeGrid a TimeGridAccessible. That interface creates TimeGridCellAccessible
 * children lazily by index (day times segments per row, plus segment), registers them with
 * QAccessible, and deletes them in its destructor. Each cell keeps a guarded grid pointer and its
 * index. It works out its day and segment again on every query, so it turns invalid once the grid
 * is gone or has fewer cells. Names, rectangles, states and the toggle action all ask the grid.
 */
#include "console/ui/TimeGridAccessible.h"

#include <QWidget>
#include <QWindow>

namespace horalis {
namespace {

// Sunday's segment count is used for every row, so all index arithmetic assumes each day window
// has the same count.
int SegmentsOf(const TTimeGrid& grid) {
    return grid.DayWindow(0)->SegmentCount();
}

// Returns null for any object that is not a TTimeGrid, leaving it to other factories or the
// default interfaces.
QAccessibleInterface* MakeInterface(const QString& className, QObject* object) {
    Q_UNUSED(className);
    if (auto* grid = qobject_cast<TTimeGrid*>(object))
        return new TimeGridAccessible(grid);
    return nullptr;
}

} // namespace

void InstallTimeGridAccessibility() {
    // A function-local static is initialised only once, even if several threads make the first
    // call, so the factory is never installed twice.
    static const bool installed = [] {
        QAccessible::installFactory(&MakeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

TimeGridAccessible::TimeGridAccessible(TTimeGrid* grid)
    : QAccessibleWidget(grid, QAccessible::Table) {}

// Only the cells that were requested were ever made, so only those ids are deleted.
TimeGridAccessible::~TimeGridAccessible() {
    for (const auto& [index, id] : m_cells)
        QAccessible::deleteAccessibleInterface(id);
}

TTimeGrid* TimeGridAccessible::Grid() const {
    return static_cast<TTimeGrid*>(widget());
}

int TimeGridAccessible::childCount() const {
    return TTimeGrid::DayCount * SegmentsOf(*Grid());
}

QAccessibleInterface* TimeGridAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const auto found = m_cells.find(index); found != m_cells.end())
        return QAccessible::accessibleInterface(found->second);
    auto* cell = new TimeGridCellAccessible(Grid(), index);
    // Registering hands ownership to QAccessible, and the cached id returns this same interface on
    // later calls.
    m_cells.emplace(index, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int TimeGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (const auto& [index, id] : m_cells) {
        if (QAccessible::accessibleInterface(id) == child)
            return index < childCount() ? index : -1;
    }
    return -1;
}

QAccessibleInterface* TimeGridAccessible::childAt(int x, int y) const {
    const TTimeGrid* grid = Grid();
    // x and y are screen coordinates. Points on the grid's edges or outside it hit no cell and
    // give null.
    const TTimeGrid::Cell cell = grid->HitTest(grid->mapFromGlobal(QPoint(x, y)));
    if (cell.day < 0 || cell.segment < 0)
        return nullptr;
    return child(cell.day * SegmentsOf(*grid) + cell.segment);
}

QAccessibleInterface* TimeGridAccessible::focusChild() const {
    const TTimeGrid::Cell cell = Grid()->FocusCell();
    if (cell.day < 0)
        return nullptr;
    return child(cell.day * SegmentsOf(*Grid()) + cell.segment);
}

TimeGridCellAccessible::TimeGridCellAccessible(TTimeGrid* grid, int index)
    : m_grid(grid), m_index(index) {}

std::optional<TTimeGrid::Cell> TimeGridCellAccessible::Cell() const {
    if (m_grid.isNull())
        return std::nullopt;
    const int segments = SegmentsOf(*m_grid);
    // A zero segment count would make the division below undefined.
    if (segments == 0 || m_index >= TTimeGrid::DayCount * segments)
        return std::nullopt;
    // For example, with 48 segments, index 49 gives day 49 / 48 = 1 (Monday) and segment 49 % 48 =
    // 1.
    return TTimeGrid::Cell{m_index / segments, m_index % segments};
}

bool TimeGridCellAccessible::isValid() const {
    return Cell().has_value();
}

QObject* TimeGridCellAccessible::object() const {
    return nullptr;
}

QWindow* TimeGridCellAccessible::window() const {
    if (m_grid.isNull())
        return nullptr;
    return m_grid->window()->windowHandle();
}

QAccessibleInterface* TimeGridCellAccessible::parent() const {
    return m_grid.isNull() ? nullptr : QAccessible::queryAccessibleInterface(m_grid.data());
}

QAccessibleInterface* TimeGridCellAccessible::child(int) const {
    return nullptr;
}

int TimeGridCellAccessible::childCount() const {
    return 0;
}

int TimeGridCellAccessible::indexOfChild(const QAccessibleInterface*) const {
    return -1;
}

QAccessibleInterface* TimeGridCellAccessible::childAt(int, int) const {
    return nullptr;
}

QAccessibleInterface* TimeGridCellAccessible::focusChild() const {
    return nullptr;
}

QString TimeGridCellAccessible::text(QAccessible::Text type) const {
    const auto cell = Cell();
    if (!cell || type != QAccessible::Name)
        return {};
    return m_grid->CellDescription(*cell);
}

void TimeGridCellAccessible::setText(QAccessible::Text, const QString&) {}

QRect TimeGridCellAccessible::rect() const {
    const auto cell = Cell();
    if (!cell)
        return {};
    const QRect local = m_grid->CellRect(*cell);
    // CellRect is in widget coordinates, so only the top-left corner is mapped to the screen and
    // the size is kept.
    return {m_grid->mapToGlobal(local.topLeft()), local.size()};
}

QAccessible::Role TimeGridCellAccessible::role() const {
    return QAccessible::Cell;
}

QAccessible::State TimeGridCellAccessible::state() const {
    QAccessible::State state;
    const auto cell = Cell();
    if (!cell) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    // A cell counts as focused only while the grid itself has keyboard focus.
    state.focused = m_grid->hasFocus() && m_grid->FocusCell() == *cell;
    state.checkable = true;
    // Checked means the segment is allowed.
    state.checked = m_grid->DayWindow(cell->day)->IsAllowed(cell->segment);
    state.readOnly = m_grid->ReadOnly();
    state.disabled = !m_grid->isEnabled();
    state.invisible = !m_grid->isVisible();
    return state;
}

void* TimeGridCellAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList TimeGridCellAccessible::actionNames() const {
    if (m_grid.isNull() || m_grid->ReadOnly())
        return {};
    // A read-only grid offers no actions.
    return {toggleAction()};
}

void TimeGridCellAccessible::doAction(const QString& actionName) {
    const auto cell = Cell();
    // The generic press action toggles too. ToggleCell ignores read-only grids and emits
    // Changed().
    if (cell && (actionName == toggleAction() || actionName == pressAction()))
        m_grid->ToggleCell(*cell);
}

QStringList TimeGridCellAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

} // namespace horalis
