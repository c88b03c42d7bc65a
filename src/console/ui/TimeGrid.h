#pragma once

#include "core/TimeWindow.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

namespace horalis {

// The week of allowed and blocked segments: seven rows (Sunday to Saturday)
// of cells, an hour ruler above and a legend below. A click toggles a cell,
// a drag fills the rectangle with the value the first cell received, a drag
// with Ctrl held paints every cell it passes; the arrow keys move a focus
// cell, Space toggles it and Shift+arrows extend a rectangle from it.
//
// The owner copies day windows in and out with Assign and calls Refresh().
class TTimeGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int DayCount = 7;

    // Where the parts of the grid lie for the current size and texts.
    struct Layout {
        int textHeight = 0; // th: height of the text "A"
        int gridLeft = 0;   // GL
        int gridTop = 0;    // GT
        int gridWidth = 0;  // GW
        int gridHeight = 0; // GH
        int legendHeight = 0;
        int rowHeight = 0;
        int cellWidth = 0;
        int cellHeight = 0;
        int segments = 0; // S: cells per row
    };

    // A day (0 = Sunday) and a segment; -1 for none.
    struct Cell {
        int day = -1;
        int segment = -1;
        bool operator==(const Cell&) const = default;
    };

    explicit TTimeGrid(QWidget* parent = nullptr);
    ~TTimeGrid() override;

    // The window of day `index` (0 = Sunday); null outside 0 … 6.
    TTimeWindow* DayWindow(int index);
    const TTimeWindow* DayWindow(int index) const;

    // Redraws after the owner changed the day windows.
    void Refresh();

    QColor EnabledColour() const { return m_enabledColour; }
    void SetEnabledColour(const QColor& colour);
    QColor DisabledColour() const { return m_disabledColour; }
    void SetDisabledColour(const QColor& colour);
    QColor BackgroundColour() const { return m_backgroundColour; }
    void SetBackgroundColour(const QColor& colour);

    // Segment length in minutes. A value that is not a positive multiple of 5
    // is ignored; an accepted one is given to all seven windows (clearing them).
    int GridSegments() const { return m_gridSegments; }
    void SetGridSegments(int minutes);

    // The font of every text; a change applies at once.
    QFont LegendFont() const { return m_legendFont; }
    void SetLegendFont(const QFont& font);
    // The colour of every text and of the noon line.
    QColor FontColour() const { return m_fontColour; }
    void SetFontColour(const QColor& colour);
    QString LegendText() const { return m_legendText; }
    void SetLegendText(const QString& text);
    QString AllowedText() const { return m_allowedText; }
    void SetAllowedText(const QString& text);
    QString BlockedText() const { return m_blockedText; }
    void SetBlockedText(const QString& text);
    QString MidnightText() const { return m_midnightText; }
    void SetMidnightText(const QString& text);
    QString NoonText() const { return m_noonText; }
    void SetNoonText(const QString& text);
    QString DayText(int day) const;
    void SetDayText(int day, const QString& text);

    bool ForceSquareGrid() const { return m_forceSquareGrid; }
    void SetForceSquareGrid(bool value);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool value);
    bool ShowLegend() const { return m_showLegend; }
    void SetShowLegend(bool value);

    // A read-only grid shows the week but ignores mouse and keys.
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);

    Layout ComputeLayout() const;
    Cell HitTest(QPoint point) const;

    // The cell the keyboard acts on (Sunday's first at the start).
    Cell FocusCell() const;
    // Where a cell is drawn, in widget coordinates; empty for no cell.
    QRect CellRect(Cell cell) const;
    // What a screen reader says for a cell, such as
    // "Monday 08:30–09:00, allowed".
    QString CellDescription(Cell cell) const;

    QSize sizeHint() const override;

signals:
    // The user changed one or more segments.
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class TimeGridCellAccessible;

    // A rectangle of cells (days and segments, both ends included) shown
    // filled with one value while a drag or a Shift selection is going on.
    struct Selection {
        int firstDay = 0;
        int lastDay = 0;
        int firstSegment = 0;
        int lastSegment = 0;
        bool value = false;
        bool Contains(int day, int segment) const {
            return day >= firstDay && day <= lastDay && segment >= firstSegment &&
                   segment <= lastSegment;
        }
    };

    bool IsCell(Cell cell) const;
    bool InGridArea(QPoint point, const Layout& layout) const;
    std::optional<Selection> SelectionBetween(Cell anchor, Cell current, bool value) const;
    std::optional<Selection> PreviewSelection() const;

    // Changes made for the user: they tell screen readers, repaint and
    // report whether anything changed (the caller emits Changed()).
    bool StoreCellValue(Cell cell, bool value); // no repaint
    bool SetCellValue(Cell cell, bool value);
    bool FillSelection(const Selection& selection);
    // Toggles a cell for the user and emits Changed(), unless read-only.
    void ToggleCell(Cell cell);

    void TrackPointer(QPoint point);
    void MoveFocusCell(Cell cell);
    void CancelGestures();
    void UpdateCursor(QPoint point);
    void UpdateRow(int day);
    void UpdateRows();
    int AccessibleIndex(Cell cell) const;

    void DrawRuler(QPainter& painter, const Layout& layout) const;
    void DrawRow(QPainter& painter, const Layout& layout, int day,
                 const std::optional<Selection>& preview) const;
    void DrawFocusCell(QPainter& painter) const;
    void DrawLegend(QPainter& painter, const Layout& layout) const;
    QColor Background() const;

    std::array<TTimeWindow, DayCount> m_days;
    QColor m_enabledColour{Qt::white};
    QColor m_disabledColour{40, 157, 253};
    QColor m_backgroundColour{Qt::white};
    int m_gridSegments = TTimeWindow::DefaultSegmentMinutes;
    QFont m_legendFont;
    QColor m_fontColour{Qt::black};
    QString m_legendText;
    QString m_allowedText;
    QString m_blockedText;
    QString m_midnightText;
    QString m_noonText;
    std::array<QString, DayCount> m_dayTexts;
    bool m_forceSquareGrid = true;
    bool m_transparent = true;
    bool m_showLegend = true;
    bool m_readOnly = false;

    // The mouse gesture in progress (left button).
    bool m_pressing = false;
    bool m_moved = false;
    bool m_rectangleMode = false;
    bool m_paintValue = false;
    Cell m_anchor;
    Cell m_current;
    Cell m_hovered;

    // The keyboard: the focus cell and, while Shift+arrows select, the
    // cell the selection started from.
    Cell m_focusCell{0, 0};
    Cell m_keyAnchor;

    std::optional<QCursor> m_dragCursor; // made on first use, for the screen's density
    qreal m_dragCursorRatio = 1.0;
};

} // namespace horalis
