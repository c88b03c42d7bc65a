/*
 * Paints the template pictures with QPainter instead of loading image files: a blue globe with
 * lines of latitude and longitude, and a round badge in the lower-right corner, green with a tick
 * or red with a bar. Every coordinate is a fraction of its box, so one drawing serves every size.
 * DrawTemplatePicture lays out the globe and the badge in a square pixmap, and TemplateTypeIcon
 * collects several sizes and pixel ratios of it into one QIcon.
 */
#include "console/ui/TemplatePictures.h"

#include "core/TimeTemplate.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace horalis {

namespace {

// The globe fills the picture but the corner the badge sits on.
void DrawGlobe(QPainter& painter, const QRectF& box) {
    // The gradient's focus is moved up and to the left by a fifth of the box, so the light falls
    // from the upper left; with a radius of the full width, the dark colour is reached only past
    // the far edge.
    QRadialGradient sea(box.center() - QPointF(box.width() / 5, box.height() / 5), box.width());
    sea.setColorAt(0.0, QColor(150, 205, 250));
    sea.setColorAt(1.0, QColor(30, 100, 190));
    painter.setPen(QPen(QColor(20, 70, 140), box.width() / 16));
    painter.setBrush(sea);
    painter.drawEllipse(box);

    // Two meridians and the equator with two parallels, in a light stroke.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(235, 245, 255, 200), box.width() / 20));
    // The box is narrowed by 30% on each side, so this ellipse draws the two meridians as one
    // curve.
    painter.drawEllipse(box.adjusted(box.width() * 0.3, 0, -box.width() * 0.3, 0));
    painter.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
    painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
    // Parallels sit a quarter of the height above and below the equator. There the half-chord of a
    // circle of radius 0.5w is sqrt(0.25 − 0.0625)·w ≈ 0.43w, so ends about 0.07w in from the
    // sides land on the outline.
    const qreal offset = box.height() * 0.25;
    const qreal inset = box.width() * 0.07;
    painter.drawLine(QPointF(box.left() + inset, box.center().y() - offset),
                     QPointF(box.right() - inset, box.center().y() - offset));
    painter.drawLine(QPointF(box.left() + inset, box.center().y() + offset),
                     QPointF(box.right() - inset, box.center().y() + offset));
}

void DrawBadge(QPainter& painter, const QRectF& badge, TemplatePicture kind) {
    const bool liberal = kind == TemplatePicture::Liberal;
    // The white outline, a tenth of the badge width, sets the badge off from the globe it
    // overlaps.
    painter.setPen(QPen(Qt::white, badge.width() / 10));
    painter.setBrush(liberal ? QColor(40, 160, 60) : QColor(210, 40, 40));
    painter.drawEllipse(badge);

    // The badge is square, so its width serves as the unit on both axes for the tick and the bar.
    const qreal w = badge.width();
    const QPointF origin = badge.topLeft();
    QPen mark(Qt::white, w / 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    if (liberal) {
        QPainterPath tick;
        tick.moveTo(origin + QPointF(w * 0.27, w * 0.52));
        tick.lineTo(origin + QPointF(w * 0.44, w * 0.69));
        tick.lineTo(origin + QPointF(w * 0.74, w * 0.33));
        painter.drawPath(tick);
    } else {
        painter.drawLine(origin + QPointF(w * 0.27, w * 0.5), origin + QPointF(w * 0.73, w * 0.5));
    }
}

} // namespace

QPixmap DrawTemplatePicture(TemplatePicture kind, int size, qreal devicePixelRatio) {
    // The pixmap is sized in device pixels: size 16 at ratio 2 gives 32×32. Setting the ratio lets
    // the painter work in 16 logical units, which is why the drawing below uses `size`.
    QPixmap picture(QSize(size, size) * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    // A transparent fill keeps the corners outside the two circles see-through.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The globe spans 4% to 82% and the badge 50% to 98%, so they overlap in the lower right and
    // the badge, drawn second, lies on top. At size 16 the badge box is (8, 8, 7.68, 7.68).
    DrawGlobe(painter, QRectF(s * 0.04, s * 0.04, s * 0.78, s * 0.78));
    DrawBadge(painter, QRectF(s * 0.5, s * 0.5, s * 0.48, s * 0.48), kind);
    return picture;
}

QIcon TemplateTypeIcon(std::uint8_t templateType) {
    // Only the restrictive value maps to the restrictive picture.
    const TemplatePicture kind = templateType == TTimeTemplate::RestrictiveTemplate
                                     ? TemplatePicture::Restrictive
                                     : TemplatePicture::Liberal;
    // Filled with eight pixmaps (two sizes, two ratios, two modes); Qt picks the best fitting one
    // when it paints.
    QIcon icon;
    // The selected row shows the same picture: the style's tint would wash
    // out the colour that tells the kinds apart.
    for (const int size : {16, 32})
        for (const qreal ratio : {1.0, 2.0})
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Selected})
                icon.addPixmap(DrawTemplatePicture(kind, size, ratio), mode);
    return icon;
}

} // namespace horalis
