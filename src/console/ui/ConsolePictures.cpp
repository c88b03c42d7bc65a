/*
 * Builds the console's icons from code instead of image files. A private helper takes a drawing on
 * a 16 × 16 grid and paints it twice, at 1× and at 2× device pixel ratio, into one QIcon, so Qt
 * can pick the sharper pixmap on dense screens. Each public function passes that helper a drawing:
 * a monitor on a stand, a head and shoulders, a circular arrow, and a triangle with an exclamation
 * mark. Drawings only use the painter they are given, so they share no state.
 */
#include "console/ui/ConsolePictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace horalis {

namespace {

// One icon from a drawing on a 16 × 16 grid, rendered at 1× and 2×.
QIcon Draw(const std::function<void(QPainter&)>& drawing)
{
    QIcon icon;
    // The device pixel ratio lets every drawing use 16 × 16 coordinates while the 2× pixmap gets
    // twice the pixels.
    for (int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new QPixmap's contents are undefined, so it is cleared to transparent before anything
        // is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        drawing(painter);
        // Painting has to be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon ComputerIcon()
{
    return Draw([](QPainter& p) {
        p.setPen(QPen(QColor(60, 60, 70), 1));
        p.setBrush(QColor(225, 228, 235));
        // Half-pixel offsets put the 1-pixel outline on pixel centres, so it renders crisp at 1×.
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 9.5), 1, 1);
        p.setBrush(QColor(70, 130, 200));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(3, 3, 10, 6.5));
        p.setBrush(QColor(60, 60, 70));
        p.drawRect(QRectF(6.5, 11, 3, 2));
        p.drawRoundedRect(QRectF(3.5, 13, 9, 2), 1, 1);
    });
}

QIcon UserIcon()
{
    return Draw([](QPainter& p) {
        p.setPen(QPen(QColor(50, 70, 110), 1));
        p.setBrush(QColor(110, 150, 210));
        p.drawEllipse(QRectF(5, 1.5, 6, 6));
        QPainterPath body;
        body.moveTo(2, 15);
        body.cubicTo(2, 9, 14, 9, 14, 15);
        body.closeSubpath();
        p.drawPath(body);
    });
}

QIcon BusyIcon()
{
    return Draw([](QPainter& p) {
        p.setPen(QPen(QColor(40, 100, 180), 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree: the arc starts at 12 o'clock (90°) and its
        // negative span of 270° runs clockwise, leaving the top-left quarter open.
        p.drawArc(QRectF(2, 2, 12, 12), 90 * 16, -270 * 16);
        QPainterPath head;
        // The triangle sits at the arc's start point, at the top of the circle, and serves as the
        // arrow head.
        head.moveTo(8, 0.5);
        head.lineTo(11.5, 2);
        head.lineTo(8, 4.5);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 100, 180));
        p.drawPath(head);
    });
}

QIcon WarningIcon()
{
    return Draw([](QPainter& p) {
        QPainterPath triangle;
        triangle.moveTo(8, 1.5);
        triangle.lineTo(15, 14.5);
        triangle.lineTo(1, 14.5);
        triangle.closeSubpath();
        p.setPen(QPen(QColor(150, 100, 0), 1));
        p.setBrush(QColor(250, 200, 40));
        p.drawPath(triangle);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 30, 0));
        // The bar and the dot below it form the exclamation mark, centred on x = 8.
        p.drawRect(QRectF(7.2, 5.5, 1.6, 5));
        p.drawEllipse(QRectF(7.1, 11.4, 1.8, 1.8));
    });
}

} // namespace horalis
