/*
 * Draws the product's pictures in code with QPainter: a clock-over-globe mark, an icon set made
 * from it, a splash card and an about banner. The splash and about functions scale every offset by
 * a unit derived from the target height, paint the mark into a square, add text and finish with a
 * strip of 24 hour blocks. Each public painting function saves and restores the painter, so render
 * hints, pens and clipping set here do not leak to the caller.
 */
#include "console/ui/ProductPictures.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include <cmath>

namespace horalis {

namespace {

const QColor Night(18, 58, 107);
const QColor Sea(31, 122, 140);
const QColor Allowed(92, 184, 92);
const QColor Blocked(217, 83, 79);

QString Tr(const char* text) {
    return QCoreApplication::translate("ProductPictures", text);
}

// Converts a clock-face angle to a point. Subtracting 90 degrees makes 0 point up, and because y
// grows downward, growing angles turn clockwise; for example, 90 gives the point one radius to the
// right of centre.
QPointF OnCircle(const QPointF& centre, qreal radius, qreal degreesFromTwelve) {
    const qreal radians = (degreesFromTwelve - 90.0) * M_PI / 180.0;
    return centre + QPointF(std::cos(radians) * radius, std::sin(radians) * radius);
}

// A row of hour blocks, allowed and blocked, as a template shows a day.
void PaintDayStrip(QPainter& painter, const QRectF& rect) {
    // Blocked at night and over lunch, allowed otherwise.
    static const char day[] = "BBBBBBBAAAAABAAAAAAAABBB";
    // The literal's size minus its terminating null gives 24 blocks.
    const int hours = static_cast<int>(sizeof day) - 1;
    // For example, a 420-wide strip gives 17.5 px per hour.
    const qreal width = rect.width() / hours;
    for (int hour = 0; hour < hours; ++hour) {
        const QRectF block(rect.left() + hour * width, rect.top(), width, rect.height());
        QColor colour = day[hour] == 'A' ? Allowed : Blocked;
        colour.setAlpha(210);
        // Trimming half a pixel off each side leaves a thin gap between neighbouring blocks.
        painter.fillRect(block.adjusted(0.5, 0, -0.5, 0), colour);
    }
}

} // namespace

void PaintProductMark(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    // Centres the largest square that fits in rect, so a non-square rect keeps the mark round and
    // centred.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const QPointF centre = square.center();
    // The 0.94 factor leaves a margin so the outline pen stays inside the square.
    const qreal radius = side / 2 * 0.94;
    // Stroke width follows the size with a floor of one pixel: 16 px gives 1, and 120 px gives 5.
    const qreal line = std::max(1.0, side / 24);

    // The globe.
    QRadialGradient globe(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    globe.setColorAt(0, QColor(88, 170, 230));
    globe.setColorAt(1, QColor(20, 70, 140));
    painter.setPen(QPen(QColor(12, 40, 80), line));
    painter.setBrush(globe);
    painter.drawEllipse(centre, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(170, 215, 245, 140), line * 0.6));
    // A narrow ellipse and two lines through the centre draw a meridian, the equator and the axis
    // over the globe.
    painter.drawEllipse(centre, radius * 0.45, radius);
    painter.drawLine(QPointF(centre.x() - radius, centre.y()),
                     QPointF(centre.x() + radius, centre.y()));
    painter.drawLine(QPointF(centre.x(), centre.y() - radius),
                     QPointF(centre.x(), centre.y() + radius));

    // The allowed part of the day as a ring from nine to five.
    painter.setPen(QPen(Allowed, line * 1.6, Qt::SolidLine, Qt::FlatCap));
    const qreal ring = radius * 0.82;
    // Qt arc angles are in sixteenths of a degree, with 0 at three o'clock and positive
    // anticlockwise. A start of 90 - 270 = -180 degrees is nine o'clock, and a span of -240
    // degrees runs clockwise eight hours to five.
    painter.drawArc(QRectF(centre.x() - ring, centre.y() - ring, ring * 2, ring * 2),
                    static_cast<int>((90 - 9 * 30) * 16), static_cast<int>(-8 * 30 * 16));

    // The hands at ten past ten.
    painter.setPen(QPen(Qt::white, line * 1.5, Qt::SolidLine, Qt::RoundCap));
    // Hour hand: ten o'clock is 300 degrees, plus 5 for ten minutes.
    painter.drawLine(centre, OnCircle(centre, radius * 0.45, 305));
    painter.setPen(QPen(Qt::white, line, Qt::SolidLine, Qt::RoundCap));
    // Minute hand: 60 degrees points at the two, which is ten minutes past.
    painter.drawLine(centre, OnCircle(centre, radius * 0.68, 60));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, line * 1.2, line * 1.2);
    painter.restore();
}

QIcon ProductIcon() {
    QIcon icon;
    // One pixmap per size, so users of the icon pick a drawn size instead of scaling a single
    // image.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        PaintProductMark(painter, QRectF(0, 0, size, size));
        // Painting finishes before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QSize SplashPictureSize() {
    return QSize(420, 240);
}

void PaintSplashPicture(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QPainterPath card;
    // Inset by half a pixel so the antialiased edge of the rounded card stays inside rect.
    card.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    QLinearGradient background(rect.topLeft(), rect.bottomRight());
    background.setColorAt(0, Night);
    background.setColorAt(1, Sea);
    painter.fillPath(card, background);
    // Clips all later drawing to the card, so the hour strip does not cover its rounded corners.
    painter.setClipPath(card);

    // Offsets are designed for a 240-pixel-high card. At SplashPictureSize the unit is 1, so the
    // mark is 120 px at (28, 44) and the text starts at 148 + 22 = 170.
    const qreal unit = rect.height() / 240.0;
    const QRectF mark(rect.left() + 28 * unit, rect.top() + 44 * unit, 120 * unit, 120 * unit);
    PaintProductMark(painter, mark);

    // The name and the role beside the mark, centred on it.
    const qreal textLeft = mark.right() + 22 * unit;
    const QRectF nameArea(textLeft, mark.center().y() - 48 * unit,
                          rect.right() - textLeft - 16 * unit, 56 * unit);
    QFont name = painter.font();
    name.setPixelSize(static_cast<int>(44 * unit));
    name.setBold(true);
    painter.setFont(name);
    painter.setPen(Qt::white);
    // The name is drawn as given, while the role and status lines go through Tr.
    painter.drawText(nameArea, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Horalis"));

    QFont role = painter.font();
    role.setPixelSize(static_cast<int>(20 * unit));
    role.setBold(false);
    painter.setFont(role);
    painter.setPen(QColor(200, 228, 240));
    painter.drawText(QRectF(textLeft, nameArea.bottom() + 4 * unit, nameArea.width(), 28 * unit),
                     Qt::AlignLeft | Qt::AlignTop, Tr("Console"));

    QFont status = painter.font();
    status.setPixelSize(static_cast<int>(12 * unit));
    painter.setFont(status);
    painter.setPen(QColor(170, 205, 222));
    painter.drawText(QRectF(rect.left() + 28 * unit, rect.bottom() - 52 * unit,
                            rect.width() - 56 * unit, 20 * unit),
                     Qt::AlignLeft | Qt::AlignVCenter, Tr("Starting..."));

    // The strip sits 12 to 22 units above the bottom, below the status line, which ends 32 units
    // above it.
    PaintDayStrip(painter, QRectF(rect.left(), rect.bottom() - 22 * unit, rect.width(), 10 * unit));
    painter.restore();
}

QSize AboutPictureSize() {
    return QSize(340, 72);
}

void PaintAboutPicture(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient background(rect.topLeft(), rect.topRight());
    background.setColorAt(0, Night);
    background.setColorAt(1, Sea);
    painter.fillRect(rect, background);

    const qreal unit = rect.height() / 72.0;
    const QRectF mark(rect.left() + 12 * unit, rect.top() + 8 * unit, 56 * unit, 56 * unit);
    PaintProductMark(painter, mark);

    QFont name = painter.font();
    name.setPixelSize(static_cast<int>(26 * unit));
    name.setBold(true);
    painter.setFont(name);
    painter.setPen(Qt::white);
    const QRectF textArea(mark.right() + 14 * unit, rect.top(),
                          rect.right() - mark.right() - 20 * unit, rect.height() - 10 * unit);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Horalis"));

    // A thinner strip along the bottom edge, from 8 to 2 units above it.
    PaintDayStrip(painter, QRectF(rect.left(), rect.bottom() - 8 * unit, rect.width(), 6 * unit));
    painter.restore();
}

} // namespace horalis
