/*
 * Checks the TTimeGrid week editor with gtest cases driven by Qt's test tools. Helpers turn the
 * grid's per-day TTimeWindow segments into a Week of booleans and back, turn named spots into
 * widget points using the grid's own ComputeLayout, and replay drags, hovers and key clicks.
 * Renders go into ARGB images at one or two device pixels per logical pixel, so that single pixel
 * colours can be compared with the expected frame, separator and blocked colours. Expected layout
 * sizes are worked out for the test font, which the fixture grid and the layout cases set before
 * measuring. Several tests also save PNG artifacts through the render helpers.
 */
#include "console/ui/TimeGrid.h"

#include "console/ui/WidgetRender.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace horalis {
namespace {

using Cell = TTimeGrid::Cell;
using Week = std::array<std::vector<bool>, TTimeGrid::DayCount>;

// Day indices as the grid numbers them, with Sunday at 0, in the same order as the default DayText
// names checked in CreationValues.
enum Day { Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

// Colour the render shows on a cell's top row and on both sides of an hour boundary, as
// PixelsOfCellsBordersAndNoonLine checks.
const QColor Frame(33, 85, 160);
// Colour the render shows at the boundary between two cells of the same hour, such as Monday 08:00
// and 08:30.
const QColor Separator(82, 137, 220);
// The grid's default DisabledColour, so the fill expected inside every blocked cell.
const QColor Blocked(40, 157, 253);

// The segment of a time of day with 30-minute segments.
constexpr int At(int hour, int minute = 0) {
    // For example At(8, 30) is 16 + 1 = 17 and At(23, 30) is 47, the last of 48 segments. Minutes
    // under 30 fall into the segment that starts on the hour.
    return hour * 2 + minute / 30;
}

// The one font the console's machines are sure to have (fonts-dejavu-core),
// at the pixel size of 8 points on a 96 dpi screen, so that the sizes below
// can be worked out by hand: text height 13, "Wednesday" 64 pixels wide.
QFont TestFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    // A pixel size instead of a point size keeps the text height the same whatever the screen's
    // dpi is.
    font.setPixelSize(11);
    return font;
}

// Reads one vector per day, as long as that day's SegmentCount. After a GridSegments change the
// vectors grow or shrink, so comparing against Filled(false, 96) also checks the new length.
Week WeekOf(const TTimeGrid& grid) {
    Week week;
    for (int day = 0; day < TTimeGrid::DayCount; ++day) {
        // Only days outside 0 to 6 give a null window (see CreationValues), so this dereference
        // holds for the whole loop.
        const TTimeWindow* window = grid.DayWindow(day);
        for (int segment = 0; segment < window->SegmentCount(); ++segment)
            week[day].push_back(window->IsAllowed(segment));
    }
    return week;
}

// Writes through the day windows directly and then calls Refresh, as the other tests do after a
// direct SetAllowed. A week shorter than the grid leaves the remaining segments as they were.
void SetWeek(TTimeGrid& grid, const Week& week) {
    for (int day = 0; day < TTimeGrid::DayCount; ++day)
        for (int segment = 0; segment < int(week[day].size()); ++segment)
            grid.DayWindow(day)->SetAllowed(segment, week[day][segment]);
    // Called once after all seven days are written, not once per segment.
    grid.Refresh();
}

// The default of 48 segments is a day of 30-minute cells. Tests of 15-minute grids pass 96.
Week Filled(bool value, int segments = 48) {
    Week week;
    week.fill(std::vector<bool>(segments, value));
    return week;
}

// A cell is allowed where day plus segment is even, so Sunday 0 is allowed and Monday 0 blocked.
// Neighbours always differ, so the value a drag applies depends on which cell it starts from.
// Tuesday 09:30 is 2 + 19, odd and blocked; Tuesday 09:00 is 2 + 18, even and allowed.
Week Checkered() {
    Week week = Filled(false);
    for (int day = 0; day < TTimeGrid::DayCount; ++day)
        for (int segment = 0; segment < 48; ++segment)
            week[day][segment] = (day + segment) % 2 == 0;
    return week;
}

// Both bounds are inclusive. Fill(w, Friday, Friday, At(22), At(23, 30), v) sets segments 44 to
// 47. A first bound above the last sets nothing.
void Fill(Week& week, int firstDay, int lastDay, int firstSegment, int lastSegment, bool value) {
    for (int day = firstDay; day <= lastDay; ++day)
        for (int segment = firstSegment; segment <= lastSegment; ++segment)
            week[day][segment] = value;
}

// Weekday school hours (08:00 to 15:00) and every night (21:00 to 07:00)
// blocked, the rest allowed.
Week SchoolWeek(int segmentsPerHour) {
    // Works for any number of segments per hour; Renders passes 60 / GridSegments, so 2 for 30
    // minutes and 4 for 15.
    Week week = Filled(true, 24 * segmentsPerHour);
    for (int day = 0; day < TTimeGrid::DayCount; ++day) {
        for (int segment = 0; segment < 24 * segmentsPerHour; ++segment) {
            // At 2 segments per hour, hour 7 covers segments 14 and 15. 07:00 onwards is therefore
            // allowed and 21:00 onwards blocked.
            const int hour = segment / segmentsPerHour;
            const bool school = day >= Monday && day <= Friday && hour >= 8 && hour < 15;
            week[day][segment] = !(school || hour >= 21 || hour < 7);
        }
    }
    return week;
}

// Where the pointer goes: a cell's centre, the grid's right edge beside a
// row, its bottom edge below a segment, or the ruler above the grid.
struct Spot {
    // Centre uses both coordinates of cell. RightEdge uses only the day, BottomEdge only the
    // segment, and Ruler neither.
    enum Kind { Centre, RightEdge, BottomEdge, Ruler } kind = Centre;
    // The unused coordinate of an edge spot is -1, the same value HitTest gives past that edge.
    Cell cell;
};

// Keeps the case tables short: C(Monday, At(8)) is the centre of Monday 08:00.
Spot C(int day, int segment) {
    return {Spot::Centre, {day, segment}};
}

// PointOf works out an x for segment -1 but never uses it for this kind: the point sits on the
// grid's right edge, level with the row's centre.
Spot RightEdge(int day) {
    return {Spot::RightEdge, {day, -1}};
}

// The point sits on the grid's bottom edge, below the segment's centre column.
Spot BottomEdge(int segment) {
    return {Spot::BottomEdge, {-1, segment}};
}

// The default Cell is never read for this kind.
Spot Ruler() {
    return {Spot::Ruler, {}};
}

// Takes sizes from the grid's current layout, so points follow the widget size, the legend and
// square cells. x and y are the cell's centre, found as start plus index times size plus half a
// size. The edge kinds replace one of them with gridLeft + gridWidth or gridTop + gridHeight, the
// first pixel past the grid, which HitTest maps to -1.
QPoint PointOf(const TTimeGrid& grid, const Spot& spot) {
    const TTimeGrid::Layout l = grid.ComputeLayout();
    const int x = l.gridLeft + spot.cell.segment * l.cellWidth + l.cellWidth / 2;
    const int y = l.gridTop + spot.cell.day * l.rowHeight + l.rowHeight / 2;
    switch (spot.kind) {
    case Spot::RightEdge:
        return {l.gridLeft + l.gridWidth, y};
    case Spot::BottomEdge:
        return {x, l.gridTop + l.gridHeight};
    case Spot::Ruler:
        // y equals textHeight, which is above gridTop (2 * textHeight + 2 in the layout cases), so
        // no row is hit here.
        return {l.gridLeft + l.gridWidth / 2, l.textHeight};
    case Spot::Centre:
        break;
    }
    return {x, y};
}

// A press on the first spot, moves over the others, the release on the last.
void Drag(TTimeGrid& grid, const std::vector<Spot>& spots, Qt::KeyboardModifiers modifiers = {},
          Qt::MouseButton button = Qt::LeftButton) {
    // spots must not be empty. A single spot gives a press and release on the same point, which is
    // a click.
    QTest::mousePress(&grid, button, modifiers, PointOf(grid, spots.front()));
    for (std::size_t i = 1; i < spots.size(); ++i)
        QTest::mouseMove(&grid, PointOf(grid, spots[i]));
    // The release carries the same button and modifiers as the press, so a Ctrl-drag stays a
    // Ctrl-drag to the end.
    QTest::mouseRelease(&grid, button, modifiers, PointOf(grid, spots.back()));
}

// A move with no button held, which QTest only turns into a cursor position.
void Hover(TTimeGrid& grid, QPoint point) {
    // The global position comes from mapToGlobal, so the event's two positions agree whether or
    // not the grid is shown.
    QMouseEvent move(QEvent::MouseMove, point, grid.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&grid, &move);
}

// The image holds scale times the widget size in device pixels and carries a matching device pixel
// ratio. render() therefore paints in logical coordinates, and ColourAt scales them back. The
// magenta fill makes any pixel the render leaves alone differ from every colour the tests expect.
QImage Render(TTimeGrid& grid, int scale) {
    QImage image(grid.size() * scale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::magenta);
    grid.render(&image);
    return image;
}

// The colour at a logical point; at a higher scale every device pixel that
// makes up the point must have it, as a crisp line does.
QColor ColourAt(const QImage& image, int x, int y) {
    // At scale 1 the loops compare one pixel with itself. At scale 2 they compare a 2 x 2 block,
    // so a line that lands between logical pixels gives an invalid QColor and fails the
    // comparison.
    const int scale = int(image.devicePixelRatio());
    const QColor colour = image.pixelColor(x * scale, y * scale);
    for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
            if (image.pixelColor(x * scale + dx, y * scale + dy) != colour)
                return QColor(); // blurred: no single colour
    return colour;
}

class TimeGridTest : public ::testing::Test {
protected:
    // Every test that uses m_grid measures with the test font, so the worked layout numbers hold
    // for it.
    TimeGridTest() { m_grid.SetLegendFont(TestFont()); }

    // Shows the grid and gives it the keyboard.
    void Focus() {
        // ASSERTs inside this void helper only return from Focus. The calling test keeps running,
        // with the failure recorded.
        m_grid.show();
        // Focus only reaches the grid once its window is active, so activation is waited for
        // before setFocus.
        m_grid.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_grid, 10000));
        m_grid.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_grid.hasFocus(); }, 10000));
    }

    // Not shown until a test calls Focus. Rendering and QTest events work on it without that.
    TTimeGrid m_grid;
};

// Uses its own grid without the test font, to see the constructor's defaults, including the 409 x
// 130 size.
TEST_F(TimeGridTest, CreationValues) {
    TTimeGrid grid;
    EXPECT_EQ(grid.size(), QSize(409, 130));
    EXPECT_EQ(grid.EnabledColour(), QColor(Qt::white));
    EXPECT_EQ(grid.DisabledColour(), Blocked);
    EXPECT_EQ(grid.BackgroundColour(), QColor(Qt::white));
    EXPECT_EQ(grid.FontColour(), QColor(Qt::black));
    EXPECT_EQ(grid.GridSegments(), 30);
    EXPECT_EQ(grid.LegendFont().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(grid.LegendFont().pointSize(), 8);
    EXPECT_FALSE(grid.LegendFont().bold());
    EXPECT_FALSE(grid.LegendFont().italic());
    EXPECT_EQ(grid.LegendText(), QStringLiteral("Legend:"));
    EXPECT_EQ(grid.AllowedText(), QStringLiteral("Allowed"));
    EXPECT_EQ(grid.BlockedText(), QStringLiteral("Blocked"));
    EXPECT_EQ(grid.MidnightText(), QStringLiteral("Midnight (AM)"));
    EXPECT_EQ(grid.NoonText(), QStringLiteral("Noon (PM)"));
    const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    for (int day = 0; day < TTimeGrid::DayCount; ++day)
        EXPECT_EQ(grid.DayText(day), QString::fromLatin1(days[day]));
    // An index past Saturday gives an empty string instead of failing.
    EXPECT_TRUE(grid.DayText(7).isEmpty());
    EXPECT_TRUE(grid.ForceSquareGrid());
    EXPECT_TRUE(grid.Transparent());
    EXPECT_TRUE(grid.ShowLegend());
    EXPECT_FALSE(grid.ReadOnly());
    EXPECT_EQ(grid.focusPolicy(), Qt::StrongFocus);
    // A new grid has every one of the 7 x 48 cells blocked.
    EXPECT_EQ(WeekOf(grid), Filled(false));
    EXPECT_EQ(grid.DayWindow(-1), nullptr);
    EXPECT_EQ(grid.DayWindow(7), nullptr);
}

// Each case builds a fresh grid, so no setting carries over from an earlier case.
TEST_F(TimeGridTest, LayoutFollowsSizeLegendAndSquareCells) {
    struct Case {
        const char* what;
        QSize size;
        bool legend;
        bool square;
        int minutes;
        TTimeGrid::Layout expected;
    };
    // th 13, GL = 64 + 5, GT = 2 * 13 + 2; fields in the Layout's order:
    // th, GL, GT, GW, GH, LH, RH, CW, CH, S.
    const Case cases[] = {
        // GH 130 - 26 - 15 = 89 -> 84; GW 409 - 69 = 340 -> 336 = 48 * 7.
        {"default size", {409, 130}, true, false, 30, {13, 69, 28, 336, 84, 15, 12, 7, 12, 48}},
        // CW 7 < RH 12: rows shrink to 7, GH 49.
        {"default size, square",
         {409, 130},
         true,
         true,
         30,
         {13, 69, 28, 336, 49, 15, 7, 7, 7, 48}},
        // The grid takes the legend's band: GH 104 -> 98.
        {"default size, no legend",
         {409, 130},
         false,
         false,
         30,
         {13, 69, 28, 336, 98, 0, 14, 7, 14, 48}},
        // GH 250 - 26 - 15 = 209 -> 203; GW 631 -> 624 = 48 * 13.
        {"700 x 250", {700, 250}, true, false, 30, {13, 69, 28, 624, 203, 15, 29, 13, 29, 48}},
        {"700 x 250, square",
         {700, 250},
         true,
         true,
         30,
         {13, 69, 28, 624, 91, 15, 13, 13, 13, 48}},
        // GH 224 = 32 * 7, then squared to the cell width.
        {"700 x 250, square, no legend",
         {700, 250},
         false,
         true,
         30,
         {13, 69, 28, 624, 91, 0, 13, 13, 13, 48}},
        // GW 1131 -> 1104, CW 23 > RH 12: the cells narrow to 12, GW 576.
        {"wide and low", {1200, 130}, true, false, 30, {13, 69, 28, 1104, 84, 15, 12, 23, 12, 48}},
        {"wide and low, square",
         {1200, 130},
         true,
         true,
         30,
         {13, 69, 28, 576, 84, 15, 12, 12, 12, 48}},
        // 96 segments: GW 631 -> 576, CW 6.
        {"700 x 250, 15 minutes",
         {700, 250},
         true,
         false,
         15,
         {13, 69, 28, 576, 203, 15, 29, 6, 29, 96}},
    };
    // Example trace for the default size: GW 340 is cut to 336 so that 48 cells of 7 fit, and GH
    // 84 over 7 rows gives a row height of 12. With square cells, rows shrink to the cell width,
    // 7, giving GH 49.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTimeGrid grid;
        grid.SetLegendFont(TestFont());
        grid.resize(c.size);
        grid.SetShowLegend(c.legend);
        grid.SetForceSquareGrid(c.square);
        grid.SetGridSegments(c.minutes);
        const TTimeGrid::Layout l = grid.ComputeLayout();
        // Fails the test at the first case if the font is not present, instead of reporting every
        // field of every case as wrong.
        ASSERT_EQ(l.textHeight, 13) << "the cases assume DejaVu Sans at 11 pixels";
        // textHeight is left out here; the ASSERT above already checked it.
        EXPECT_EQ(l.gridLeft, c.expected.gridLeft);
        EXPECT_EQ(l.gridTop, c.expected.gridTop);
        EXPECT_EQ(l.gridWidth, c.expected.gridWidth);
        EXPECT_EQ(l.gridHeight, c.expected.gridHeight);
        EXPECT_EQ(l.legendHeight, c.expected.legendHeight);
        EXPECT_EQ(l.rowHeight, c.expected.rowHeight);
        EXPECT_EQ(l.cellWidth, c.expected.cellWidth);
        EXPECT_EQ(l.cellHeight, c.expected.cellHeight);
        EXPECT_EQ(l.segments, c.expected.segments);
    }
}

// Non-square cells make rows and columns different sizes, so a swap of cellWidth and rowHeight in
// the hit test would not go unnoticed.
TEST_F(TimeGridTest, HitTestMatchesTheDrawnCells) {
    m_grid.SetForceSquareGrid(false);
    const TTimeGrid::Layout l = m_grid.ComputeLayout();
    const int gl = l.gridLeft, gt = l.gridTop, cw = l.cellWidth, rh = l.rowHeight;
    struct Case {
        const char* what;
        QPoint point;
        Cell expected;
    };
    // Cells are half-open. gl + cw - 1 still belongs to segment 0 and gl + cw to segment 1. A
    // point outside the grid gives -1 only on the axis it crosses, while the other axis still
    // resolves.
    const Case cases[] = {
        {"top left pixel of the grid", {gl, gt}, {Sunday, 0}},
        {"last pixel of the first cell", {gl + cw - 1, gt + rh - 1}, {Sunday, 0}},
        {"top pixel row of Monday", {gl + cw, gt + rh}, {Monday, 1}},
        {"last cell", {gl + 48 * cw - 1, gt + 7 * rh - 1}, {Saturday, 47}},
        {"right edge", {gl + l.gridWidth, gt + rh}, {Monday, -1}},
        {"bottom edge", {gl + cw, gt + l.gridHeight}, {-1, 1}},
        {"left of the grid", {gl - 1, gt}, {Sunday, -1}},
        {"above the grid", {gl, gt - 1}, {-1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cell is compared as a whole, so a right answer on one axis does not hide a wrong one on
        // the other.
        EXPECT_EQ(m_grid.HitTest(c.point), c.expected);
    }
}

// Monday segment 3 is set first, so each rejected value can be shown to leave the week alone. 12
// is not a multiple of five, 0 and -5 are not positive, and 30 equals the current value.
TEST_F(TimeGridTest, GridSegmentsTakesPositiveMultiplesOfFiveOnly) {
    m_grid.DayWindow(Monday)->SetAllowed(3, true);
    for (int ignored : {12, 0, -5, 30}) {
        SCOPED_TRACE(ignored);
        m_grid.SetGridSegments(ignored);
        EXPECT_EQ(m_grid.GridSegments(), 30);
        EXPECT_TRUE(m_grid.DayWindow(Monday)->IsAllowed(3)) << "the week was cleared";
    }
    // An accepted change resizes every day to 96 segments and clears it, as the all-blocked week
    // shows even though Monday segment 3 was allowed.
    m_grid.SetGridSegments(15);
    EXPECT_EQ(m_grid.GridSegments(), 15);
    EXPECT_EQ(WeekOf(m_grid), Filled(false, 96));
    // The layout's segment count follows the new setting.
    EXPECT_EQ(m_grid.ComputeLayout().segments, 96);
}

// Counts its paintings, to see which changes repaint.
class CountingGrid : public TTimeGrid {
public:
    using TTimeGrid::TTimeGrid;
    // Public so the test can read and reset it between cases.
    int paintings = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paintings;
        // Passes the event on, so counting does not change what the grid draws.
        TTimeGrid::paintEvent(event);
    }
};

// Paints into the same window as the grid, after it in one pass.
class Sentinel : public QWidget {
public:
    using QWidget::QWidget;
    // Counts paints without drawing anything. Each paint marks that the window has finished a
    // pass.
    int paintings = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paintings; }
};

// The grid and the sentinel share one window, so updating the sentinel forces a pass that also
// flushes any update the grid has pending. The sentinel sits at x 450, right of the grid's default
// 409-pixel width.
TEST_F(TimeGridTest, SettersRepaintOnlyOnChange) {
    QWidget window;
    window.resize(500, 200);
    auto* grid = new CountingGrid(&window);
    auto* sentinel = new Sentinel(&window);
    sentinel->setGeometry(450, 150, 10, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    // Waits for the first paint, so counting starts from a settled window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->paintings > 0; }, 10000));

    struct Case {
        const char* what;
        // With changed false, set passes back the value just read. With true, it passes one that
        // differs.
        std::function<void(TTimeGrid&, bool changed)> set;
    };
    const Case cases[] = {
        {"EnabledColour",
         [](TTimeGrid& g, bool c) { g.SetEnabledColour(c ? Qt::green : g.EnabledColour()); }},
        {"DisabledColour",
         [](TTimeGrid& g, bool c) { g.SetDisabledColour(c ? Qt::red : g.DisabledColour()); }},
        {"BackgroundColour",
         [](TTimeGrid& g, bool c) { g.SetBackgroundColour(c ? Qt::gray : g.BackgroundColour()); }},
        {"FontColour",
         [](TTimeGrid& g, bool c) { g.SetFontColour(c ? Qt::darkRed : g.FontColour()); }},
        {"GridSegments",
         [](TTimeGrid& g, bool c) {
             // Adding 5 keeps the value a positive multiple of five, which SetGridSegments accepts
             // (35 from the default 30).
             g.SetGridSegments(c ? g.GridSegments() + 5 : g.GridSegments());
         }},
        {"LegendFont",
         [](TTimeGrid& g, bool c) {
             QFont f = g.LegendFont();
             if (c)
                 f.setItalic(!f.italic());
             // SetLegendFont is called either way, with an equal font when c is false.
             g.SetLegendFont(f);
         }},
        {"LegendText",
         [](TTimeGrid& g, bool c) { g.SetLegendText(c ? g.LegendText() + "x" : g.LegendText()); }},
        {"AllowedText",
         [](TTimeGrid& g, bool c) {
             g.SetAllowedText(c ? g.AllowedText() + "x" : g.AllowedText());
         }},
        {"BlockedText",
         [](TTimeGrid& g, bool c) {
             g.SetBlockedText(c ? g.BlockedText() + "x" : g.BlockedText());
         }},
        {"MidnightText",
         [](TTimeGrid& g, bool c) {
             g.SetMidnightText(c ? g.MidnightText() + "x" : g.MidnightText());
         }},
        {"NoonText",
         [](TTimeGrid& g, bool c) { g.SetNoonText(c ? g.NoonText() + "x" : g.NoonText()); }},
        {"DayText",
         [](TTimeGrid& g, bool c) {
             g.SetDayText(Friday, c ? g.DayText(Friday) + "x" : g.DayText(Friday));
         }},
        {"ForceSquareGrid",
         [](TTimeGrid& g, bool c) { g.SetForceSquareGrid(c != g.ForceSquareGrid()); }},
        {"Transparent", [](TTimeGrid& g, bool c) { g.SetTransparent(c != g.Transparent()); }},
        {"ShowLegend", [](TTimeGrid& g, bool c) { g.SetShowLegend(c != g.ShowLegend()); }},
        {"ReadOnly", [](TTimeGrid& g, bool c) { g.SetReadOnly(c != g.ReadOnly()); }},
    };
    // The window paints every dirty widget in one pass: once the sentinel
    // has painted, every repaint asked for before has happened.
    const auto paintPending = [&] {
        // Returns false if the sentinel has not painted within 10 seconds. The ASSERTs turn that
        // into an end of the test.
        const int before = sentinel->paintings;
        sentinel->update();
        return QTest::qWaitFor([&] { return sentinel->paintings > before; }, 10000);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Flushes repaints left over from the previous case before the counter is reset.
        ASSERT_TRUE(paintPending());
        grid->paintings = 0;
        c.set(*grid, false);
        ASSERT_TRUE(paintPending());
        // An equal value must not trigger a repaint.
        EXPECT_EQ(grid->paintings, 0) << "repainted without a change";
        c.set(*grid, true);
        ASSERT_TRUE(paintPending());
        EXPECT_GT(grid->paintings, 0) << "no repaint after a change";
    }
}

TEST_F(TimeGridTest, MouseGestures) {
    struct Case {
        const char* what;
        Week before;
        std::vector<Spot> spots;
        Qt::KeyboardModifiers modifiers;
        std::function<void(Week&)> change;
        // Left unless a case says otherwise; only the last case uses the right button.
        Qt::MouseButton button = Qt::LeftButton;
    };
    const Case cases[] = {
        {"a click on an allowed cell blocks it",
         Filled(true),
         {C(Monday, At(8))},
         {},
         [](Week& w) { w[Monday][At(8)] = false; }},
        {"a click on a blocked cell allows it",
         Filled(false),
         {C(Wednesday, At(23, 30))},
         {},
         [](Week& w) { w[Wednesday][At(23, 30)] = true; }},
        {"a drag from a blocked cell allows the whole rectangle",
         Checkered(),
         {C(Tuesday, At(9, 30)), C(Wednesday, At(10)), C(Thursday, At(10, 30))},
         {},
         [](Week& w) { Fill(w, Tuesday, Thursday, At(9, 30), At(10, 30), true); }},
        {"a drag from an allowed cell blocks the whole rectangle",
         Checkered(),
         {C(Tuesday, At(9)), C(Friday, At(9)), C(Friday, At(11))},
         {},
         [](Week& w) { Fill(w, Tuesday, Friday, At(9), At(11), false); }},
        {"Saturday 18:00 up and left to Thursday 08:00",
         Filled(false),
         {C(Saturday, At(18)), C(Friday, At(12)), C(Thursday, At(8))},
         {},
         [](Week& w) { Fill(w, Thursday, Saturday, At(8), At(18), true); }},
        {"Thursday 08:00 down and right to Saturday 18:00",
         Filled(false),
         {C(Thursday, At(8)), C(Friday, At(12)), C(Saturday, At(18))},
         {},
         [](Week& w) { Fill(w, Thursday, Saturday, At(8), At(18), true); }},
        {"a drag back to the first cell changes that cell only",
         Filled(false),
         {C(Monday, At(8)), C(Tuesday, At(9)), C(Monday, At(8))},
         {},
         [](Week& w) { w[Monday][At(8)] = true; }},
        {"a drag onto the right edge fills to the day's end",
         Filled(false),
         {C(Friday, At(22)), RightEdge(Friday)},
         {},
         [](Week& w) { Fill(w, Friday, Friday, At(22), At(23, 30), true); }},
        {"a drag onto the bottom edge fills to Saturday",
         Filled(false),
         {C(Thursday, At(23)), BottomEdge(At(23, 30))},
         {},
         [](Week& w) { Fill(w, Thursday, Saturday, At(23), At(23, 30), true); }},
        {"a drag out of the grid ends at the last cell inside",
         Filled(false),
         {C(Monday, At(10)), C(Monday, At(11)), Ruler()},
         {},
         [](Week& w) { Fill(w, Monday, Monday, At(10), At(11), true); }},
        {"a Ctrl-drag paints the passed cells only",
         Filled(false),
         {C(Monday, At(8)), C(Monday, At(8, 30)), C(Tuesday, At(8, 30)), C(Tuesday, At(9))},
         Qt::ControlModifier,
         [](Week& w) {
             // A Ctrl-drag sets each cell the pointer enters, here Monday 08:00 and 08:30 and
             // Tuesday 08:30 and 09:00. Monday 09:00, inside the rectangle but never entered,
             // stays blocked.
             w[Monday][At(8)] = w[Monday][At(8, 30)] = true;
             w[Tuesday][At(8, 30)] = w[Tuesday][At(9)] = true;
         }},
        {"a Ctrl-drag from an allowed cell blocks what it passes",
         Checkered(),
         {C(Sunday, 0), C(Sunday, 1), C(Sunday, 2), C(Monday, 2)},
         Qt::ControlModifier,
         [](Week& w) { w[Sunday][0] = w[Sunday][1] = w[Sunday][2] = w[Monday][2] = false; }},
        {"a press on the right edge starts nothing",
         Filled(false),
         {RightEdge(Monday), C(Monday, At(10)), C(Tuesday, At(10))},
         {},
         [](Week&) {}},
        {"a press above the grid starts nothing",
         Filled(false),
         {Ruler(), C(Monday, At(10)), C(Tuesday, At(10))},
         {},
         [](Week&) {}},
        {"the right button does nothing",
         Filled(false),
         {C(Monday, At(10)), C(Tuesday, At(12))},
         {},
         [](Week&) {},
         Qt::RightButton},
    };
    // Every case runs twice. In the read-only run the expected week stays the before week, so no
    // gesture may change a cell or emit Changed.
    for (const bool readOnly : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(readOnly ? "read-only" : "editable");
            TTimeGrid grid;
            grid.SetForceSquareGrid(false);
            grid.SetReadOnly(readOnly);
            // SetWeek writes through the day windows, which read-only does not block, so each case
            // starts from its before week either way.
            SetWeek(grid, c.before);
            // The spy is made after SetWeek, so only signals from the gesture are counted.
            QSignalSpy changed(&grid, &TTimeGrid::Changed);
            Drag(grid, c.spots, c.modifiers, c.button);
            Week expected = c.before;
            if (!readOnly)
                c.change(expected);
            EXPECT_EQ(WeekOf(grid), expected);
            // Changed must fire exactly when the week ends up different. The no-op cases and every
            // read-only run expect no signal.
            EXPECT_EQ(changed.count() > 0, expected != c.before);
        }
    }
}

// The fixture's grid with non-square cells. It starts fully blocked, so the press on Monday 08:00
// allows it.
TEST_F(TimeGridTest, RectangleShowsWhileDraggingAndTheFirstCellAtOnce) {
    m_grid.SetForceSquareGrid(false);
    const QColor allowed = m_grid.EnabledColour();
    QTest::mousePress(&m_grid, Qt::LeftButton, {}, PointOf(m_grid, C(Monday, At(8))));
    EXPECT_TRUE(m_grid.DayWindow(Monday)->IsAllowed(At(8))) << "the press toggles at once";
    QTest::mouseMove(&m_grid, PointOf(m_grid, C(Wednesday, At(9))));
    // Until release the rectangle is only a preview. Tuesday 08:30, inside it, still holds its
    // stored blocked value, while the pressed cell changed at once.
    EXPECT_FALSE(m_grid.DayWindow(Tuesday)->IsAllowed(At(8, 30))) << "applied before release";

    // Inside the rectangle the cells form one block: no border between them.
    const QImage image = Render(m_grid, 1);
    // Both the top-left pixel and the centre of an inner cell show the allowed fill, so no border
    // line is drawn there. Thursday, outside the rectangle, keeps the blocked fill.
    const QRect inside = m_grid.CellRect({Tuesday, At(8, 30)});
    EXPECT_EQ(ColourAt(image, inside.left(), inside.top()), allowed);
    EXPECT_EQ(ColourAt(image, inside.center().x(), inside.center().y()), allowed);
    const QRect outside = m_grid.CellRect({Thursday, At(8, 30)});
    EXPECT_EQ(ColourAt(image, outside.center().x(), outside.center().y()), Blocked);
    test::RenderToPng(m_grid, QStringLiteral("timegrid-dragging"));

    // The release commits the rectangle: Monday to Wednesday, segments 16 to 18 on each day.
    QTest::mouseRelease(&m_grid, Qt::LeftButton, {}, PointOf(m_grid, C(Wednesday, At(9))));
    Week expected = Filled(false);
    Fill(expected, Monday, Wednesday, At(8), At(9), true);
    EXPECT_EQ(WeekOf(m_grid), expected);
}

// The fixture's grid is never shown here. Events sent straight to it are enough to change its
// cursor.
TEST_F(TimeGridTest, CursorShowsWhatAPressWouldDo) {
    const QPoint inside = PointOf(m_grid, C(Monday, At(10)));
    const QPoint outside = PointOf(m_grid, Ruler());
    Hover(m_grid, inside);
    EXPECT_EQ(m_grid.cursor().shape(), Qt::PointingHandCursor);
    Hover(m_grid, outside);
    EXPECT_EQ(m_grid.cursor().shape(), Qt::ArrowCursor);

    QTest::mousePress(&m_grid, Qt::LeftButton, {}, inside);
    // While a drag is held the cursor is a bitmap. It is saved as an artifact so it can be looked
    // at.
    EXPECT_EQ(m_grid.cursor().shape(), Qt::BitmapCursor) << "the drag cursor";
    EXPECT_FALSE(m_grid.cursor().pixmap().isNull());
    m_grid.cursor().pixmap().save(test::ArtifactsFolder() +
                                  QStringLiteral("/timegrid-drag-cursor.png"));
    QTest::mouseMove(&m_grid, PointOf(m_grid, C(Tuesday, At(11))));
    EXPECT_EQ(m_grid.cursor().shape(), Qt::BitmapCursor);
    QTest::mouseRelease(&m_grid, Qt::LeftButton, {}, PointOf(m_grid, C(Tuesday, At(11))));
    // After release, the cursor returns to the hover cursor for a cell.
    EXPECT_EQ(m_grid.cursor().shape(), Qt::PointingHandCursor);

    // Read-only shows the plain arrow even over a cell, since a press would do nothing.
    m_grid.SetReadOnly(true);
    Hover(m_grid, inside);
    EXPECT_EQ(m_grid.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TimeGridTest, Keyboard) {
    using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
    // An empty modifier set, so the case lists read as key plus none or shift.
    const Qt::KeyboardModifiers none;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    struct Case {
        const char* what;
        Keys keys;
        Cell focus;
        std::function<void(Week&)> change;
    };
    // The focus cell starts at Sunday 0. In the Shift case, Right moves it to Sunday 1, which
    // becomes the anchor; Shift moves end at Tuesday 3; Space allows Sunday to Tuesday, segments 1
    // to 3, because the blocked anchor toggles to allowed.
    const Case cases[] = {
        {"arrows move the focus cell, Space toggles it",
         {{Qt::Key_Right, none},
          {Qt::Key_Right, none},
          {Qt::Key_Down, none},
          {Qt::Key_Space, none}},
         {Monday, 2},
         [](Week& w) { w[Monday][2] = true; }},
        {"the focus cell stays inside the grid",
         {{Qt::Key_Left, none}, {Qt::Key_Up, none}, {Qt::Key_Space, none}},
         {Sunday, 0},
         [](Week& w) { w[Sunday][0] = true; }},
        {"End and Home go to the day's end and start",
         {{Qt::Key_End, none},
          {Qt::Key_Space, none},
          {Qt::Key_Down, none},
          {Qt::Key_Right, none},
          {Qt::Key_Home, none},
          {Qt::Key_Space, none}},
         {Monday, 0},
         [](Week& w) { w[Sunday][47] = w[Monday][0] = true; }},
        {"Space twice gives the cell back",
         {{Qt::Key_Down, none}, {Qt::Key_Space, none}, {Qt::Key_Space, none}},
         {Monday, 0},
         [](Week&) {}},
        {"Shift+arrows select a rectangle that Space sets to the first cell's toggled value",
         {{Qt::Key_Right, none},
          {Qt::Key_Right, shift},
          {Qt::Key_Right, shift},
          {Qt::Key_Down, shift},
          {Qt::Key_Down, shift},
          {Qt::Key_Space, none}},
         {Tuesday, 3},
         [](Week& w) { Fill(w, Sunday, Tuesday, 1, 3, true); }},
        {"a selection up and left covers the same cells",
         {{Qt::Key_Down, none},
          {Qt::Key_Down, none},
          {Qt::Key_End, none},
          {Qt::Key_Left, shift},
          {Qt::Key_Left, shift},
          {Qt::Key_Up, shift},
          {Qt::Key_Up, shift},
          {Qt::Key_Space, none}},
         {Sunday, 45},
         [](Week& w) { Fill(w, Sunday, Tuesday, 45, 47, true); }},
        {"an allowed first cell blocks the whole selection",
         {{Qt::Key_Space, none},
          {Qt::Key_Down, none},
          {Qt::Key_Right, none},
          {Qt::Key_Space, none},
          {Qt::Key_Home, none},
          {Qt::Key_Up, none},
          {Qt::Key_Down, shift},
          {Qt::Key_Right, shift},
          {Qt::Key_Right, shift},
          {Qt::Key_Space, none}},
         {Monday, 2},
         [](Week&) {}},
        {"a move without Shift drops the selection",
         {{Qt::Key_Right, shift},
          {Qt::Key_Right, shift},
          {Qt::Key_Right, none},
          {Qt::Key_Space, none}},
         {Sunday, 3},
         [](Week& w) { w[Sunday][3] = true; }},
        {"Escape drops the selection",
         {{Qt::Key_Down, shift},
          {Qt::Key_Right, shift},
          {Qt::Key_Escape, none},
          {Qt::Key_Space, none}},
         {Monday, 1},
         [](Week& w) { w[Monday][1] = true; }},
    };
    for (const bool readOnly : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(readOnly ? "read-only" : "editable");
            // A fresh grid that is never shown; keyClick delivers the keys to it directly.
            TTimeGrid grid;
            grid.SetReadOnly(readOnly);
            QSignalSpy changed(&grid, &TTimeGrid::Changed);
            for (const auto& [key, modifiers] : c.keys)
                QTest::keyClick(&grid, key, modifiers);
            // The keyboard cases all start from a fully blocked week.
            Week expected = Filled(false);
            if (!readOnly)
                c.change(expected);
            EXPECT_EQ(WeekOf(grid), expected);
            // A read-only grid still lets the keyboard walk through the week.
            EXPECT_EQ(grid.FocusCell(), c.focus);
            // Unlike the mouse test, this keys on whether the last key was Space, not on a
            // different week. Space twice and a selection blocked back to blocked still emit
            // Changed.
            EXPECT_EQ(changed.count() > 0, !readOnly && c.keys.back().first == Qt::Key_Space);
        }
    }
}

TEST_F(TimeGridTest, ClickMovesTheFocusCellAndDropsASelection) {
    // Shift+Right starts a selection from Sunday 0, which the click must drop.
    QTest::keyClick(&m_grid, Qt::Key_Right, Qt::ShiftModifier);
    // At(13) is segment 26. The click moves the focus cell there and, as a press, also toggles
    // that cell to allowed.
    QTest::mouseClick(&m_grid, Qt::LeftButton, {}, PointOf(m_grid, C(Friday, At(13))));
    EXPECT_EQ(m_grid.FocusCell(), (Cell{Friday, At(13)}));
    QTest::keyClick(&m_grid, Qt::Key_Space);
    // Space then toggles only Friday 13:00, back to blocked, so the week is all blocked again. A
    // selection kept from the Shift+Right would have changed more than one cell.
    EXPECT_EQ(WeekOf(m_grid), Filled(false)) << "click and Space toggled the same cell";
}

// The accessible table has one cell child per segment and day, numbered day * segments + segment.
TEST_F(TimeGridTest, AccessibleCells) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&m_grid);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->childCount(), 7 * 48);

    // Refresh follows the direct window change, so the accessible text reads the new value.
    m_grid.DayWindow(Monday)->SetAllowed(At(8, 30), true);
    m_grid.Refresh();
    struct Case {
        Cell cell;
        const char* name;
        bool checked;
    };
    const Case cases[] = {
        {{Sunday, 0}, "Sunday 00:00–00:30, blocked", false},
        {{Monday, At(8, 30)}, "Monday 08:30–09:00, allowed", true},
        {{Saturday, 47}, "Saturday 23:30–24:00, blocked", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Row-major by day: Monday 08:30 is 1 * 48 + 17 = 65, Saturday's last cell is 335.
        QAccessibleInterface* cell = table->child(c.cell.day * 48 + c.cell.segment);
        ASSERT_NE(cell, nullptr);
        // Names give the day, the cell's start and end time joined by an en dash, and its state.
        // The last cell ends at 24:00.
        EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        EXPECT_EQ(cell->state().checked, c.checked);
        EXPECT_EQ(cell->parent(), table);
        EXPECT_EQ(table->indexOfChild(cell), c.cell.day * 48 + c.cell.segment);
    }

    // The screen reader follows the focus cell.
    Focus();
    // 17 Right keys take the focus cell from Sunday 0 to Sunday 08:30, and Down moves it to Monday
    // 08:30.
    for (int i = 0; i < At(8, 30); ++i)
        QTest::keyClick(&m_grid, Qt::Key_Right);
    QTest::keyClick(&m_grid, Qt::Key_Down);
    QAccessibleInterface* focus =
        QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    ASSERT_EQ(focus, table);
    ASSERT_NE(focus->focusChild(), nullptr);
    EXPECT_EQ(focus->focusChild()->text(QAccessible::Name),
              QStringLiteral("Monday 08:30–09:00, allowed"));
    EXPECT_TRUE(focus->focusChild()->state().focused);
    // Space toggles the allowed cell to blocked, and the focus child's name follows straight away.
    QTest::keyClick(&m_grid, Qt::Key_Space);
    EXPECT_EQ(focus->focusChild()->text(QAccessible::Name),
              QStringLiteral("Monday 08:30–09:00, blocked"));

    // A cell found by its place on the screen, toggled by its action.
    const QPoint tuesday = m_grid.mapToGlobal(PointOf(m_grid, C(Tuesday, At(10))));
    QAccessibleInterface* cell = table->childAt(tuesday.x(), tuesday.y());
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("Tuesday 10:00–10:30, blocked"));
    EXPECT_TRUE(cell->rect().contains(tuesday));
    QSignalSpy changed(&m_grid, &TTimeGrid::Changed);
    ASSERT_NE(cell->actionInterface(), nullptr);
    // The toggle action changes the cell like a click and emits Changed once.
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(m_grid.DayWindow(Tuesday)->IsAllowed(At(10)));
    EXPECT_EQ(changed.count(), 1);
    // Read-only removes the actions. Calling the toggle anyway leaves the cell allowed.
    m_grid.SetReadOnly(true);
    EXPECT_TRUE(cell->actionInterface()->actionNames().isEmpty());
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(m_grid.DayWindow(Tuesday)->IsAllowed(At(10)));

    // The child count and names follow the segment size. Index 1 becomes Sunday 00:15 to 00:30.
    m_grid.SetGridSegments(15);
    EXPECT_EQ(table->childCount(), 7 * 96);
    EXPECT_EQ(table->child(1)->text(QAccessible::Name),
              QStringLiteral("Sunday 00:15–00:30, blocked"));
}

TEST_F(TimeGridTest, PixelsOfCellsBordersAndNoonLine) {
    // Non-square cells on the fixture's grid, with only Monday 08:30 allowed.
    m_grid.SetForceSquareGrid(false);
    m_grid.DayWindow(Monday)->SetAllowed(At(8, 30), true);
    m_grid.Refresh();
    const TTimeGrid::Layout l = m_grid.ComputeLayout();
    const QRect blocked = m_grid.CellRect({Monday, At(8)});
    const QRect allowed = m_grid.CellRect({Monday, At(8, 30)});
    // Monday 08:00 and 08:30 share an hour; 08:30 and 09:00 do not.
    const int middleY = blocked.center().y();
    // Noon is the boundary after 24 cells of 30 minutes. With 96 segments it is after 48 cells, as
    // the last check uses.
    const int noonX = l.gridLeft + 24 * l.cellWidth;
    // At scale 2 every checked logical pixel must be one solid 2 x 2 block, so lines must land on
    // whole logical pixels.
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const QImage image = Render(m_grid, scale);
        EXPECT_EQ(ColourAt(image, blocked.center().x(), middleY), Blocked);
        EXPECT_EQ(ColourAt(image, allowed.center().x(), middleY), QColor(Qt::white));
        // Between 08:00 and 08:30, which share an hour, one Separator column is seen from both
        // sides. Between 08:30 and 09:00 both the cell's last column and the next show Frame.
        EXPECT_EQ(ColourAt(image, blocked.right(), middleY), Separator);
        EXPECT_EQ(ColourAt(image, allowed.left(), middleY), Separator);
        // On the cell's top row the Frame colour is kept even where the separator column crosses
        // it.
        EXPECT_EQ(ColourAt(image, blocked.right(), blocked.top()), Frame) << "top pixel stays";
        EXPECT_EQ(ColourAt(image, allowed.right(), middleY), Frame);
        EXPECT_EQ(ColourAt(image, allowed.right() + 1, middleY), Frame);
        EXPECT_EQ(ColourAt(image, blocked.center().x(), blocked.top()), Frame);
        EXPECT_EQ(ColourAt(image, blocked.center().x(), blocked.top() - 1), Frame);
        // The noon line runs from the top of the widget through every row of the text band in the
        // default black FontColour.
        for (int y = 0; y < l.textHeight; ++y)
            EXPECT_EQ(ColourAt(image, noonX, y), QColor(Qt::black)) << "noon line at " << y;
        // Two pixels right of the line the band shows white, not the line's black.
        EXPECT_EQ(ColourAt(image, noonX + 2, 2), QColor(Qt::white));
    }

    m_grid.SetGridSegments(15);
    const TTimeGrid::Layout quarter = m_grid.ComputeLayout();
    const QImage image = Render(m_grid, 1);
    // With 15-minute cells, noon falls after 48 cells instead of 24.
    EXPECT_EQ(ColourAt(image, quarter.gridLeft + 48 * quarter.cellWidth, 2), QColor(Qt::black));
}

TEST_F(TimeGridTest, BackgroundIsTheParentsColourWhenTransparent) {
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    parent.setPalette(palette);
    auto* grid = new TTimeGrid(&parent);
    grid->SetLegendFont(TestFont());
    grid->SetBackgroundColour(QColor(250, 240, 200));
    // A point in the bottom-left corner, outside every cell. The ASSERT makes sure the grid's
    // layout really leaves it there.
    const QPoint corner(1, grid->height() - 1); // left of the legend, below the rows
    ASSERT_LT(grid->HitTest(corner).segment, 0);
    // While transparent, the parent's Window colour shows even though a BackgroundColour was set.
    EXPECT_EQ(ColourAt(Render(*grid, 1), corner.x(), corner.y()), QColor(10, 200, 30));
    grid->SetTransparent(false);
    // Once opaque, the grid fills with its own BackgroundColour.
    EXPECT_EQ(ColourAt(Render(*grid, 1), corner.x(), corner.y()), QColor(250, 240, 200));

    // With no parent, a transparent grid falls back to its BackgroundColour.
    TTimeGrid alone; // no parent to take the colour from
    alone.SetBackgroundColour(QColor(250, 240, 200));
    EXPECT_EQ(ColourAt(Render(alone, 1), 1, alone.height() - 1), QColor(250, 240, 200));
}

TEST_F(TimeGridTest, FocusCellIsDrawnWhenFocused) {
    m_grid.SetForceSquareGrid(false);
    const QRect first = m_grid.CellRect({Sunday, 0});
    // Without focus, the first cell's left edge shows the normal Frame colour.
    EXPECT_EQ(ColourAt(Render(m_grid, 1), first.left(), first.center().y()), Frame);
    Focus();
    const QImage image = Render(m_grid, 1);
    // With focus, the focus cell's edge turns black while its inside keeps the blocked fill.
    EXPECT_EQ(ColourAt(image, first.left(), first.center().y()), QColor(Qt::black));
    EXPECT_EQ(ColourAt(image, first.center().x(), first.center().y()), Blocked);
    test::RenderToPng(m_grid, QStringLiteral("timegrid-focus"));

    // A Shift selection shows as one block in the value Space would give.
    QTest::keyClick(&m_grid, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&m_grid, Qt::Key_Down, Qt::ShiftModifier);
    const QRect selected = m_grid.CellRect({Sunday, 1});
    EXPECT_EQ(ColourAt(Render(m_grid, 1), selected.left(), selected.center().y()),
              QColor(Qt::white));
    test::RenderToPng(m_grid, QStringLiteral("timegrid-keyboard-selection"));

    // Leaving the grid drops the selection; Space back in toggles one cell.
    m_grid.clearFocus();
    ASSERT_FALSE(m_grid.hasFocus());
    m_grid.setFocus();
    QTest::keyClick(&m_grid, Qt::Key_Space);
    Week expected = Filled(false);
    expected[Monday][1] = true;
    EXPECT_EQ(WeekOf(m_grid), expected);
}

// Writes PNG artifacts for looking at, with no assertions on their pixels.
TEST_F(TimeGridTest, Renders) {
    struct Case {
        const char* name;
        QSize size;
        std::function<void(TTimeGrid&)> setUp;
    };
    const Case cases[] = {
        {"timegrid-default", {409, 130}, [](TTimeGrid&) {}},
        {"timegrid-dialog", {409, 130}, [](TTimeGrid& g) { g.SetForceSquareGrid(false); }},
        {"timegrid-large", {700, 250}, [](TTimeGrid& g) { g.SetForceSquareGrid(false); }},
        {"timegrid-no-legend",
         {409, 130},
         [](TTimeGrid& g) {
             g.SetForceSquareGrid(false);
             g.SetShowLegend(false);
         }},
        {"timegrid-read-only",
         {409, 130},
         [](TTimeGrid& g) {
             g.SetForceSquareGrid(false);
             g.SetReadOnly(true);
         }},
        {"timegrid-15-minutes",
         {700, 250},
         [](TTimeGrid& g) {
             g.SetForceSquareGrid(false);
             g.SetGridSegments(15);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On a dialog's background, as the template dialog shows it.
        QWidget dialog;
        dialog.resize(c.size + QSize(20, 20));
        auto* grid = new TTimeGrid(&dialog);
        grid->setGeometry(QRect(QPoint(10, 10), c.size));
        c.setUp(*grid);
        // 60 / GridSegments gives 2 segments per hour for 30-minute cells and 4 for 15, so the
        // same school week fits either grid.
        SetWeek(*grid, SchoolWeek(60 / grid->GridSegments()));
        test::RenderToPng(dialog, QString::fromLatin1(c.name));
    }
}

} // namespace
} // namespace horalis
