#pragma once

#include "QtPrinting.h"

#include <QString>

class QWidget;

namespace horalis::test {

// Renders `widget` (shown or not) to <artifacts>/<name>@1x.png and
// <name>@2x.png, the second at a device pixel ratio of 2 as on a high-density
// screen, and returns the folder. Fails the current test when a file cannot be
// written.
QString RenderToPng(QWidget& widget, const QString& name);

// The folder the renders go to (the build's test-artifacts/console-ui).
QString ArtifactsFolder();

} // namespace horalis::test
