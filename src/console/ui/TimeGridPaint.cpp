// The drawing of the time grid. Every line is a filled one-pixel rectangle
// in logical coordinates, so it stays one crisp line (or two whole device
// pixels) on any screen density.
#include "console/ui/TimeGrid.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace horalis {
namespace {

const QColor FrameColour(33, 85, 160);
const QColor SeparatorColour(82, 137, 220);

void DrawFrame(QPainter& painter, const QRect& rect, const QColor& colour) {
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), colour);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), colour);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), colour);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), colour);
}

// Text whose top edge lies at `top`.
void DrawTextAt(QPainter& painter, int x, int top, const QString& text) {
    painter.drawText(x, top + painter.fontMetrics().ascent(), text);
}

QString HourLabel(int hour) {
    return QString::number(hour % 12 == 0 ? 12 : hour % 12);
}

QFont Bold(QFont font) {
    font.setBold(true);
    return font;
}

} // namespace

QColor TTimeGrid::Background() const {
    if (m_transparent && parentWidget() != nullptr)
        return parentWidget()->palette().color(parentWidget()->backgroundRole());
    return m_backgroundColour;
}

void TTimeGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setFont(m_legendFont);
    painter.setPen(m_fontColour);
    painter.fillRect(rect(), Background());

    const Layout layout = ComputeLayout();
    DrawRuler(painter, layout);
    const auto preview = PreviewSelection();
    for (int day = 0; day < DayCount; ++day) {
        const QRect row(0, layout.gridTop + day * layout.rowHeight, width(), layout.rowHeight);
        if (event->region().intersects(row))
            DrawRow(painter, layout, day, preview);
    }
    if (hasFocus())
        DrawFocusCell(painter);
    if (m_showLegend)
        DrawLegend(painter, layout);
}

void TTimeGrid::DrawRuler(QPainter& painter, const Layout& layout) const {
    const QFontMetrics metrics(m_legendFont);
    const int th = layout.textHeight;
    // P: cells per hour; segments longer than an hour still get one.
    const int minutes = std::max(m_days[0].SegmentMinutes(), 1);
    const int perHour = std::max(60 / minutes, 1);
    const QString twelve = HourLabel(0);

    painter.setFont(Bold(m_legendFont));
    DrawTextAt(painter, layout.gridLeft - metrics.horizontalAdvance(twelve) / 2, 0, m_midnightText);
    const int noonX = layout.gridLeft + 12 * perHour * layout.cellWidth;
    painter.fillRect(QRect(noonX, 0, 1, metrics.size(Qt::TextSingleLine, twelve).height()),
                     m_fontColour);
    DrawTextAt(painter, noonX + 5, 0, m_noonText);

    // Each label keeps to the hour it names, so that labels never run into
    // each other, however narrow the cells are.
    painter.setFont(m_legendFont);
    const int hourWidth = perHour * layout.cellWidth;
    for (int hour = 0; hour <= 24; ++hour) {
        const QString label = HourLabel(hour);
        const int x = layout.gridLeft + hour * hourWidth;
        const int left = x - metrics.horizontalAdvance(label) / 2;
        painter.save();
        painter.setClipRect(QRect(left, th, hourWidth, th));
        DrawTextAt(painter, left, th, label);
        painter.restore();
    }
}

void TTimeGrid::DrawRow(QPainter& painter, const Layout& layout, int day,
                        const std::optional<Selection>& preview) const {
    const int top = layout.gridTop + day * layout.rowHeight;
    painter.drawText(QRect(0, top, layout.gridLeft, layout.cellHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_dayTexts[day]);

    const TTimeWindow& window = m_days[day];
    const int segments = layout.segments;
    const int perHour = std::max(segments / 24, 1);
    const int lastSegment = segments - 1;
    for (int segment = 0; segment < segments; ++segment) {
        const QRect cell(layout.gridLeft + segment * layout.cellWidth, top, layout.cellWidth,
                         layout.cellHeight);
        if (preview && preview->Contains(day, segment)) {
            // The selection shows as one block; only the grid's outline stays.
            painter.fillRect(cell, preview->value ? m_enabledColour : m_disabledColour);
            if (day == 0)
                painter.fillRect(QRect(cell.left(), cell.top(), cell.width(), 1), FrameColour);
            if (day == DayCount - 1)
                painter.fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), FrameColour);
            if (segment == 0)
                painter.fillRect(QRect(cell.left(), cell.top(), 1, cell.height()), FrameColour);
            if (segment == lastSegment)
                painter.fillRect(QRect(cell.right(), cell.top(), 1, cell.height()), FrameColour);
            continue;
        }
        painter.fillRect(cell.adjusted(1, 1, -1, -1),
                         window.IsAllowed(segment) ? m_enabledColour : m_disabledColour);
        DrawFrame(painter, cell, FrameColour);
        // Within an hour the cells are parted by the lighter separator, so
        // that the hours stand out; the top and bottom pixel stay framed.
        const QRect inner = cell.adjusted(0, 1, 0, -1);
        if (segment % perHour != 0)
            painter.fillRect(QRect(inner.left(), inner.top(), 1, inner.height()), SeparatorColour);
        if ((segment + 1) % perHour != 0 && segment < lastSegment)
            painter.fillRect(QRect(inner.right(), inner.top(), 1, inner.height()), SeparatorColour);
    }
}

void TTimeGrid::DrawFocusCell(QPainter& painter) const {
    const QRect cell = CellRect(FocusCell());
    if (cell.isEmpty())
        return;
    // Two rings in the text colour: the cell's own border and the pixel
    // around it, so the cell keeps its fill and its state stays readable.
    DrawFrame(painter, cell, m_fontColour);
    DrawFrame(painter, cell.adjusted(-1, -1, 1, 1), m_fontColour);
}

void TTimeGrid::DrawLegend(QPainter& painter, const Layout& layout) const {
    const QFontMetrics metrics(m_legendFont);
    const QFont bold = Bold(m_legendFont);
    const int y0 = layout.gridTop + layout.gridHeight + 1;
    const int x0 = layout.gridLeft;
    const int swatchSize = layout.legendHeight - 2;

    painter.setFont(bold);
    DrawTextAt(painter, x0, y0, m_legendText);
    const int w =
        m_legendText.isEmpty() ? 0 : QFontMetrics(bold).horizontalAdvance(m_legendText) + 5;
    painter.setFont(m_legendFont);

    const auto swatch = [&](int x, const QColor& fill) {
        const QRect box(x, y0 + 1, swatchSize, swatchSize);
        painter.fillRect(box.adjusted(1, 1, -1, -1), fill);
        DrawFrame(painter, box, FrameColour);
    };
    swatch(x0 + w, m_enabledColour);
    const int xA = x0 + w + 21;
    DrawTextAt(painter, xA, y0, m_allowedText);
    const int xB = xA + metrics.horizontalAdvance(m_allowedText) + 5;
    swatch(xB, m_disabledColour);
    DrawTextAt(painter, xB + 21, y0, m_blockedText);
}

} // namespace horalis
