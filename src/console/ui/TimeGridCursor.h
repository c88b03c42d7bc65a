#pragma once

#include <QCursor>

namespace horalis {

// The cursor shown while a drag selects or paints cells: a cross hair (the
// hot spot at its centre) beside a small block of grid cells. Drawn for a
// screen of the given pixel density.
QCursor MakeDragCursor(qreal devicePixelRatio);

} // namespace horalis
