#include "console/ui/TimeGrid.h"

#include "console/ui/TimeGridAccessible.h"

#include <QFontMetrics>
#include <QTime>

#include <algorithm>

namespace horalis {
namespace {

constexpr QSize CreatedSize(409, 130);
constexpr int MinutesPerDay = 24 * 60;

// The largest multiple of `divisor` that is not above `value` (also for
// negative values, which a very small control produces).
int LowerToMultiple(int value, int divisor) {
    const int rest = ((value % divisor) + divisor) % divisor;
    return value - rest;
}

int FloorDivide(int value, int divisor) {
    return LowerToMultiple(value, divisor) / divisor;
}

QString ClockText(int minutes) {
    // The last segment ends at 24:00, which QTime cannot hold.
    if (minutes >= MinutesPerDay)
        return QStringLiteral("24:00");
    return QTime(minutes / 60, minutes % 60).toString(QStringLiteral("HH:mm"));
}

} // namespace

TTimeGrid::TTimeGrid(QWidget* parent)
    : QWidget(parent), m_legendFont(QStringLiteral("Tahoma"), 8), m_legendText(tr("Legend:")),
      m_allowedText(tr("Allowed")), m_blockedText(tr("Blocked")),
      m_midnightText(tr("Midnight (AM)")),
      m_noonText(tr("Noon (PM)")), m_dayTexts{tr("Sunday"),    tr("Monday"),   tr("Tuesday"),
                                              tr("Wednesday"), tr("Thursday"), tr("Friday"),
                                              tr("Saturday")} {
    // Where Tahoma is missing the platform's sans serif face stands in.
    m_legendFont.setStyleHint(QFont::SansSerif);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Every pixel is painted, with the parent's colour where transparent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(CreatedSize);
    InstallTimeGridAccessibility();
}

TTimeGrid::~TTimeGrid() = default;

TTimeWindow* TTimeGrid::DayWindow(int index) {
    return index >= 0 && index < DayCount ? &m_days[index] : nullptr;
}

const TTimeWindow* TTimeGrid::DayWindow(int index) const {
    return index >= 0 && index < DayCount ? &m_days[index] : nullptr;
}

void TTimeGrid::Refresh() {
    // The owner may have given the windows another segment length.
    CancelGestures();
    m_focusCell = FocusCell();
    update();
}

QSize TTimeGrid::sizeHint() const {
    return CreatedSize;
}

namespace {
template <typename T> bool Store(T& member, const T& value) {
    if (member == value)
        return false;
    member = value;
    return true;
}
} // namespace

void TTimeGrid::SetEnabledColour(const QColor& colour) {
    if (Store(m_enabledColour, colour))
        update();
}

void TTimeGrid::SetDisabledColour(const QColor& colour) {
    if (Store(m_disabledColour, colour))
        update();
}

void TTimeGrid::SetBackgroundColour(const QColor& colour) {
    if (Store(m_backgroundColour, colour))
        update();
}

void TTimeGrid::SetGridSegments(int minutes) {
    // Zero and negative lengths are multiples of 5 too, but no window takes
    // them: the property would then disagree with the windows it describes.
    if (minutes < 5 || minutes % 5 != 0 || minutes == m_gridSegments)
        return;
    m_gridSegments = minutes;
    for (auto& day : m_days)
        day.SetSegmentMinutes(minutes);
    Refresh();
}

void TTimeGrid::SetLegendFont(const QFont& font) {
    if (Store(m_legendFont, font))
        update();
}

void TTimeGrid::SetFontColour(const QColor& colour) {
    if (Store(m_fontColour, colour))
        update();
}

void TTimeGrid::SetLegendText(const QString& text) {
    if (Store(m_legendText, text))
        update();
}

void TTimeGrid::SetAllowedText(const QString& text) {
    if (Store(m_allowedText, text))
        update();
}

void TTimeGrid::SetBlockedText(const QString& text) {
    if (Store(m_blockedText, text))
        update();
}

void TTimeGrid::SetMidnightText(const QString& text) {
    if (Store(m_midnightText, text))
        update();
}

void TTimeGrid::SetNoonText(const QString& text) {
    if (Store(m_noonText, text))
        update();
}

QString TTimeGrid::DayText(int day) const {
    return day >= 0 && day < DayCount ? m_dayTexts[day] : QString();
}

void TTimeGrid::SetDayText(int day, const QString& text) {
    if (day >= 0 && day < DayCount && Store(m_dayTexts[day], text))
        update();
}

void TTimeGrid::SetForceSquareGrid(bool value) {
    if (Store(m_forceSquareGrid, value))
        update();
}

void TTimeGrid::SetTransparent(bool value) {
    if (Store(m_transparent, value))
        update();
}

void TTimeGrid::SetShowLegend(bool value) {
    if (Store(m_showLegend, value))
        update();
}

void TTimeGrid::SetReadOnly(bool value) {
    if (!Store(m_readOnly, value))
        return;
    CancelGestures();
    unsetCursor();
    update();
}

TTimeGrid::Layout TTimeGrid::ComputeLayout() const {
    const QFontMetrics metrics(m_legendFont);
    Layout layout;
    const int th = metrics.size(Qt::TextSingleLine, QStringLiteral("A")).height();
    layout.textHeight = th;

    int gridHeight = height() - 2 * th;
    if (m_showLegend) {
        layout.legendHeight = th + 2;
        gridHeight -= layout.legendHeight;
    }
    gridHeight = LowerToMultiple(gridHeight, DayCount);

    layout.gridTop = 2 * th + 2;
    int widestDay = 0;
    for (const auto& text : m_dayTexts)
        widestDay = std::max(widestDay, metrics.horizontalAdvance(text));
    layout.gridLeft = widestDay + 5;

    // Windows of a length above two days have no segment at all; the
    // arithmetic then works with one so that nothing divides by zero.
    layout.segments = m_days[0].SegmentCount();
    const int divisor = std::max(layout.segments, 1);
    layout.gridWidth = LowerToMultiple(width() - layout.gridLeft, divisor);

    // The height is a multiple of 7, so the division is exact.
    layout.rowHeight = std::max(gridHeight / DayCount, 1);
    layout.cellWidth = std::max(layout.gridWidth / divisor, 1);
    layout.cellHeight = layout.rowHeight;
    layout.gridHeight = gridHeight;

    if (m_forceSquareGrid) {
        if (layout.cellWidth < layout.rowHeight) {
            layout.rowHeight = layout.cellWidth;
            layout.cellHeight = layout.cellWidth;
            layout.gridHeight = DayCount * layout.cellWidth;
        }
        if (layout.cellHeight < layout.cellWidth) {
            layout.cellWidth = layout.cellHeight;
            layout.gridWidth = layout.segments * layout.cellHeight;
        }
    }
    return layout;
}

TTimeGrid::Cell TTimeGrid::HitTest(QPoint point) const {
    const Layout layout = ComputeLayout();
    // Rows start at the grid's top, so the hit rows are the drawn ones.
    Cell cell{FloorDivide(point.y() - layout.gridTop, layout.rowHeight),
              FloorDivide(point.x() - layout.gridLeft, layout.cellWidth)};
    if (cell.day < 0 || cell.day >= DayCount)
        cell.day = -1;
    if (cell.segment < 0 || cell.segment >= layout.segments)
        cell.segment = -1;
    return cell;
}

bool TTimeGrid::IsCell(Cell cell) const {
    return cell.day >= 0 && cell.day < DayCount && cell.segment >= 0 &&
           cell.segment < m_days[0].SegmentCount();
}

bool TTimeGrid::InGridArea(QPoint point, const Layout& layout) const {
    return point.x() >= layout.gridLeft && point.x() <= layout.gridLeft + layout.gridWidth &&
           point.y() >= layout.gridTop && point.y() <= layout.gridTop + layout.gridHeight;
}

TTimeGrid::Cell TTimeGrid::FocusCell() const {
    const int segments = m_days[0].SegmentCount();
    if (segments == 0)
        return {};
    return {std::clamp(m_focusCell.day, 0, DayCount - 1),
            std::clamp(m_focusCell.segment, 0, segments - 1)};
}

QRect TTimeGrid::CellRect(Cell cell) const {
    if (!IsCell(cell))
        return {};
    const Layout layout = ComputeLayout();
    return {layout.gridLeft + cell.segment * layout.cellWidth,
            layout.gridTop + cell.day * layout.rowHeight, layout.cellWidth, layout.cellHeight};
}

QString TTimeGrid::CellDescription(Cell cell) const {
    if (!IsCell(cell))
        return {};
    const int minutes = m_days[0].SegmentMinutes();
    const int start = cell.segment * minutes;
    const int end = std::min(start + minutes, MinutesPerDay);
    const bool allowed = m_days[cell.day].IsAllowed(cell.segment);
    //: A cell of the week grid as a screen reader says it: day, from, to, state.
    return tr("%1 %2–%3, %4")
        .arg(m_dayTexts[cell.day], ClockText(start), ClockText(end),
             allowed ? tr("allowed") : tr("blocked"));
}

} // namespace horalis
