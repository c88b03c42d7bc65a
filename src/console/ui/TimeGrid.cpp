// Placeholder: the drawing, layout and mouse and keyboard rules come with the
// grid's own change; until then the grid keeps its windows and texts only.
#include "console/ui/TimeGrid.h"

#include <QPaintEvent>

namespace horalis {

TTimeGrid::TTimeGrid(QWidget* parent)
    : QWidget(parent)
{
    resize(409, 130);
}

TTimeGrid::~TTimeGrid() = default;

TTimeWindow* TTimeGrid::DayWindow(int index)
{
    return index >= 0 && index < DayCount ? &m_days[index] : nullptr;
}

const TTimeWindow* TTimeGrid::DayWindow(int index) const
{
    return index >= 0 && index < DayCount ? &m_days[index] : nullptr;
}

void TTimeGrid::Refresh() { update(); }
void TTimeGrid::SetEnabledColour(const QColor& colour) { m_enabledColour = colour; }
void TTimeGrid::SetDisabledColour(const QColor& colour) { m_disabledColour = colour; }
void TTimeGrid::SetBackgroundColour(const QColor& colour) { m_backgroundColour = colour; }

void TTimeGrid::SetGridSegments(int minutes)
{
    if (minutes % 5 != 0)
        return;
    m_gridSegments = minutes;
    for (auto& day : m_days)
        day.SetSegmentMinutes(minutes);
}

void TTimeGrid::SetLegendFont(const QFont& font) { m_legendFont = font; }
void TTimeGrid::SetLegendText(const QString& text) { m_legendText = text; }
void TTimeGrid::SetAllowedText(const QString& text) { m_allowedText = text; }
void TTimeGrid::SetBlockedText(const QString& text) { m_blockedText = text; }
void TTimeGrid::SetMidnightText(const QString& text) { m_midnightText = text; }
void TTimeGrid::SetNoonText(const QString& text) { m_noonText = text; }
QString TTimeGrid::DayText(int day) const { return day >= 0 && day < DayCount ? m_dayTexts[day] : QString(); }

void TTimeGrid::SetDayText(int day, const QString& text)
{
    if (day >= 0 && day < DayCount)
        m_dayTexts[day] = text;
}

void TTimeGrid::SetForceSquareGrid(bool value) { m_forceSquareGrid = value; }
void TTimeGrid::SetTransparent(bool value) { m_transparent = value; }
void TTimeGrid::SetShowLegend(bool value) { m_showLegend = value; }
void TTimeGrid::SetReadOnly(bool value) { m_readOnly = value; }
TTimeGrid::Layout TTimeGrid::ComputeLayout() const { return {}; }
TTimeGrid::Cell TTimeGrid::HitTest(QPoint) const { return {}; }
void TTimeGrid::paintEvent(QPaintEvent*) {}

} // namespace horalis
