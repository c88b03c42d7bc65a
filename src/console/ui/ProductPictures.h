#pragma once

#include <QIcon>
#include <QSize>

class QPainter;
class QRectF;

namespace horalis {

// The console's pictures, drawn in code so that they are sharp at any
// screen scale: sizes are in device-independent pixels and the painting
// follows the painter's device.

// The product's mark: a clock face over a globe.
void PaintProductMark(QPainter& painter, const QRectF& rect);
// The mark in the usual icon sizes.
QIcon ProductIcon();

// The splash window's picture; the window takes its size.
QSize SplashPictureSize();
void PaintSplashPicture(QPainter& painter, const QRectF& rect);

// The banner at the top of the about box.
QSize AboutPictureSize();
void PaintAboutPicture(QPainter& painter, const QRectF& rect);

} // namespace horalis
