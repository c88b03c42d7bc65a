// The time grid's mouse and keyboard. The mouse: a press toggles the cell
// under it and takes its new value as the paint value; moving on with the
// button held either shows the rectangle from that cell to the pointer
// (filled on release) or, when Ctrl was held at the press, sets every cell
// the pointer passes. The keyboard: the arrows move the focus cell, Space
// toggles it; Shift+arrows select the rectangle from the cell where the
// selection began to the focus cell, and Space then sets the whole rectangle
// to the toggled value of that first cell. Escape, a move without Shift or
// leaving the grid drops the selection.
#include "console/ui/TimeGrid.h"

#include "console/ui/TimeGridCursor.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace horalis {

std::optional<TTimeGrid::Selection> TTimeGrid::SelectionBetween(Cell anchor, Cell current,
                                                                bool value) const {
    const int segments = m_days[0].SegmentCount();
    if (!IsCell(anchor) || segments == 0)
        return std::nullopt;
    // The pointer on the grid's right or bottom edge hits no cell; it
    // stands for the last segment or day.
    const int day = current.day < 0 ? DayCount - 1 : current.day;
    const int segment = current.segment < 0 ? segments - 1 : current.segment;
    return Selection{std::min(anchor.day, day), std::max(anchor.day, day),
                     std::min(anchor.segment, segment), std::max(anchor.segment, segment), value};
}

std::optional<TTimeGrid::Selection> TTimeGrid::PreviewSelection() const {
    if (m_pressing && m_rectangleMode && m_moved)
        return SelectionBetween(m_anchor, m_current, m_paintValue);
    if (IsCell(m_keyAnchor))
        return SelectionBetween(m_keyAnchor, FocusCell(),
                                !m_days[m_keyAnchor.day].IsAllowed(m_keyAnchor.segment));
    return std::nullopt;
}

int TTimeGrid::AccessibleIndex(Cell cell) const {
    return cell.day * m_days[0].SegmentCount() + cell.segment;
}

bool TTimeGrid::StoreCellValue(Cell cell, bool value) {
    if (!IsCell(cell) || m_days[cell.day].IsAllowed(cell.segment) == value)
        return false;
    m_days[cell.day].SetAllowed(cell.segment, value);
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        event.setChild(AccessibleIndex(cell));
        QAccessible::updateAccessibility(&event);
    }
    return true;
}

bool TTimeGrid::SetCellValue(Cell cell, bool value) {
    if (!StoreCellValue(cell, value))
        return false;
    UpdateRow(cell.day);
    return true;
}

bool TTimeGrid::FillSelection(const Selection& selection) {
    bool changed = false;
    for (int day = selection.firstDay; day <= selection.lastDay; ++day)
        for (int segment = selection.firstSegment; segment <= selection.lastSegment; ++segment)
            changed = StoreCellValue({day, segment}, selection.value) || changed;
    UpdateRows();
    return changed;
}

void TTimeGrid::ToggleCell(Cell cell) {
    if (m_readOnly || !IsCell(cell))
        return;
    SetCellValue(cell, !m_days[cell.day].IsAllowed(cell.segment));
    emit Changed();
}

void TTimeGrid::UpdateRow(int day) {
    const Layout layout = ComputeLayout();
    // One pixel more on each side for the focus cell's outer ring.
    update(QRect(0, layout.gridTop + day * layout.rowHeight - 1, width(), layout.rowHeight + 2));
}

void TTimeGrid::UpdateRows() {
    const Layout layout = ComputeLayout();
    update(QRect(0, layout.gridTop - 1, width(), DayCount * layout.rowHeight + 2));
}

void TTimeGrid::CancelGestures() {
    if (m_pressing || IsCell(m_keyAnchor))
        UpdateRows();
    m_pressing = false;
    m_moved = false;
    m_rectangleMode = false;
    m_anchor = {};
    m_keyAnchor = {};
}

void TTimeGrid::UpdateCursor(QPoint point) {
    if (m_readOnly || !InGridArea(point, ComputeLayout())) {
        unsetCursor();
    } else if (m_pressing) {
        // Made again when the window went to a screen of another density.
        if (!m_dragCursor || m_dragCursorRatio != devicePixelRatioF()) {
            m_dragCursorRatio = devicePixelRatioF();
            m_dragCursor = MakeDragCursor(m_dragCursorRatio);
        }
        setCursor(*m_dragCursor);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

void TTimeGrid::MoveFocusCell(Cell cell) {
    const Cell previous = FocusCell();
    m_focusCell = cell;
    if (previous == cell)
        return;
    UpdateRow(previous.day);
    UpdateRow(cell.day);
    if (hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(AccessibleIndex(cell));
        QAccessible::updateAccessibility(&event);
    }
}

void TTimeGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_readOnly || m_pressing) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const Cell hit = HitTest(point);
    // The grid's right and bottom edges belong to its area but to no cell:
    // a press there starts nothing, so a drag from there changes nothing.
    if (!InGridArea(point, ComputeLayout()) || !IsCell(hit))
        return;
    CancelGestures();
    m_rectangleMode = !event->modifiers().testFlag(Qt::ControlModifier);
    m_pressing = true;
    m_anchor = hit;
    m_current = hit;
    m_hovered = hit;
    m_paintValue = !m_days[hit.day].IsAllowed(hit.segment);
    SetCellValue(hit, m_paintValue);
    MoveFocusCell(hit);
    UpdateCursor(point);
    emit Changed();
}

void TTimeGrid::TrackPointer(QPoint point) {
    if (InGridArea(point, ComputeLayout()))
        m_current = HitTest(point);
    if (m_pressing && m_current != m_hovered) {
        m_moved = true;
        if (m_rectangleMode) {
            UpdateRows();
        } else if (SetCellValue(m_current, m_paintValue)) {
            emit Changed();
        }
    }
    m_hovered = m_current;
}

void TTimeGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (!m_readOnly)
        TrackPointer(point);
    UpdateCursor(point);
}

void TTimeGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressing) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    // Where the button comes up is where the pointer last was, even when no
    // move reported it.
    TrackPointer(point);
    bool changed = false;
    if (m_rectangleMode) {
        if (const auto selection = SelectionBetween(m_anchor, m_current, m_paintValue))
            changed = FillSelection(*selection);
    }
    CancelGestures();
    UpdateCursor(point);
    if (changed)
        emit Changed();
}

void TTimeGrid::keyPressEvent(QKeyEvent* event) {
    const int segments = m_days[0].SegmentCount();
    if (segments == 0 || m_pressing) {
        QWidget::keyPressEvent(event);
        return;
    }
    const Cell focus = FocusCell();
    Cell target = focus;
    switch (event->key()) {
    case Qt::Key_Left:
        --target.segment;
        break;
    case Qt::Key_Right:
        ++target.segment;
        break;
    case Qt::Key_Up:
        --target.day;
        break;
    case Qt::Key_Down:
        ++target.day;
        break;
    case Qt::Key_Home:
        target.segment = 0;
        break;
    case Qt::Key_End:
        target.segment = segments - 1;
        break;
    case Qt::Key_Space: {
        if (m_readOnly) {
            QWidget::keyPressEvent(event);
            return;
        }
        if (const auto selection = PreviewSelection()) {
            const bool changed = FillSelection(*selection);
            CancelGestures();
            if (changed)
                emit Changed();
        } else {
            ToggleCell(focus);
        }
        return;
    }
    case Qt::Key_Escape:
        if (IsCell(m_keyAnchor)) {
            CancelGestures();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    target.day = std::clamp(target.day, 0, DayCount - 1);
    target.segment = std::clamp(target.segment, 0, segments - 1);
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier) && !m_readOnly;
    if (extend && !IsCell(m_keyAnchor)) {
        m_keyAnchor = focus;
    } else if (!extend) {
        CancelGestures();
    }
    MoveFocusCell(target);
    if (extend)
        UpdateRows();
}

void TTimeGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    const Cell focus = FocusCell();
    if (!IsCell(focus))
        return;
    UpdateRow(focus.day);
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent accessible(this, QAccessible::Focus);
    accessible.setChild(AccessibleIndex(focus));
    QAccessible::updateAccessibility(&accessible);
}

void TTimeGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A selection left behind would still show, with nothing to apply it.
    if (IsCell(m_keyAnchor)) {
        m_keyAnchor = {};
        UpdateRows();
    }
    UpdateRow(FocusCell().day);
}

} // namespace horalis
