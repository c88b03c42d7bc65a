#include "console/ui/TimeGridCursor.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace horalis {

QCursor MakeDragCursor(qreal devicePixelRatio) {
    constexpr int Size = 32;
    constexpr int Hot = 10;
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QPixmap pixmap(int(std::ceil(Size * ratio)), int(std::ceil(Size * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    // A black cross hair with a white outline reads on light and dark cells.
    painter.fillRect(QRect(Hot - 1, 0, 3, 2 * Hot + 1), Qt::white);
    painter.fillRect(QRect(0, Hot - 1, 2 * Hot + 1, 3), Qt::white);
    painter.fillRect(QRect(Hot, 1, 1, 2 * Hot - 1), Qt::black);
    painter.fillRect(QRect(1, Hot, 2 * Hot - 1, 1), Qt::black);

    // Two by two cells below right of the hot spot, in the grid's colours.
    const QColor frame(33, 85, 160);
    const QColor cells[2][2] = {{Qt::white, QColor(40, 157, 253)},
                                {QColor(40, 157, 253), Qt::white}};
    constexpr int Cell = 7;
    constexpr int Left = 17;
    constexpr int Top = 17;
    painter.fillRect(QRect(Left - 1, Top - 1, 2 * Cell + 2, 2 * Cell + 2), Qt::white);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            const QRect cell(Left + column * Cell, Top + row * Cell, Cell, Cell);
            painter.fillRect(cell, frame);
            painter.fillRect(cell.adjusted(1, 1, -1, -1), cells[row][column]);
        }
    }
    painter.end();
    return QCursor(pixmap, Hot, Hot);
}

} // namespace horalis
