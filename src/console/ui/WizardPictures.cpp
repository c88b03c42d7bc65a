/*
 * Paints the wizard's artwork with QPainter instead of loading image files: a side panel with a
 * gradient, the product mark and a week of hour strips; a small header mark; and an error badge.
 * The two widgets draw from their current size in paintEvent, so they follow resizing and screen
 * scale. ErrorPicture renders once into a pixmap at the pixel ratio it is given. The file-scope
 * colours are shared, and Blocked serves both the blocked hours and the error disc.
 */
#include "console/ui/WizardPictures.h"

#include "console/ui/ProductPictures.h"

#include <QLinearGradient>
#include <QPainter>

namespace horalis {

namespace {

const QColor Night(18, 58, 107);
const QColor Sea(31, 122, 140);
const QColor Allowed(92, 184, 92);
const QColor Blocked(217, 83, 79);

// One day of a week as a template might have it: 'A' allowed, 'B' blocked,
// one letter per hour. School days open in the afternoon, the weekend more.
const char* const Week[] = {
    "BBBBBBBBBBBBBBBAAAAAABBB", "BBBBBBBBBBBBBBBAAAAAABBB", "BBBBBBBBBBBBBAAAAAAAABBB",
    "BBBBBBBBBBBBBBBAAAAAABBB", "BBBBBBBBBBBBBBBAAAAAAAAB", "BBBBBBBBAAAAAAAAAAAAAAAB",
    "BBBBBBBBAAAAAAAAAAAAAABB",
};

} // namespace

TWizardSidePicture::TWizardSidePicture(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SidePicture"));
    // Width is fixed at the hint's 164; the size policy lets the height grow with the page.
    setFixedWidth(sizeHint().width());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize TWizardSidePicture::sizeHint() const
{
    return {164, 320};
}

void TWizardSidePicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0, Night);
    sky.setColorAt(1, Sea);
    painter.fillRect(area, sky);

    const qreal margin = 18;
    // At width 164, the square mark is 164 - 36 = 128 units per side.
    const qreal markSide = area.width() - 2 * margin;
    PaintProductMark(painter, QRectF(margin, margin + 8, markSide, markSide));

    // The week below the mark, one strip a day.
    const qreal top = margin + markSide + 36;
    const qreal stripHeight = 9;
    const qreal gap = 5;
    const qreal width = area.width() - 2 * margin;
    for (int day = 0; day < 7; ++day) {
        const qreal y = top + day * (stripHeight + gap);
        // Stops at the first strip that would cross the bottom margin; the days after it are not
        // drawn.
        if (y + stripHeight > area.height() - margin)
            break;
        // 128 / 24 ≈ 5.33 per hour; the 0.4 trimmed from each side leaves a 0.8 gap between hours.
        const qreal hourWidth = width / 24;
        for (int hour = 0; hour < 24; ++hour) {
            QColor colour = Week[day][hour] == 'A' ? Allowed : Blocked;
            colour.setAlpha(220);
            painter.fillRect(QRectF(margin + hour * hourWidth, y, hourWidth, stripHeight)
                                 .adjusted(0.4, 0, -0.4, 0),
                             colour);
        }
    }
}

TProductImageFrame::TProductImageFrame(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ProductImageFrame"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TProductImageFrame::sizeHint() const
{
    return {48, 48};
}

void TProductImageFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Inset by 2 on each side, so at the 48×48 hint the mark is 44 square.
    PaintProductMark(painter, QRectF(rect()).adjusted(2, 2, -2, -2));
}

QPixmap ErrorPicture(int size, qreal devicePixelRatio)
{
    // The buffer is in device pixels: size 32 at ratio 2 gives 64×64, while painting below still
    // uses 32-unit coordinates.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(1, 1, size - 2, size - 2);
    painter.setPen(QPen(Blocked.darker(140), 1));
    painter.setBrush(Blocked);
    painter.drawEllipse(disc);
    // At size 32 the cross is inset 9.6 from each edge, drawn with a pen 32 / 9 ≈ 3.56 wide.
    const qreal inset = size * 0.3;
    painter.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
    painter.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
    return pixmap;
}

} // namespace horalis
