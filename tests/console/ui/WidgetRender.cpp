/*
 * Saves a widget as PNG files at device pixel ratios 1 and 2 in the build's artifacts folder. A
 * hidden top-level window is shown first so that it is laid out.
 */
#include "WidgetRender.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

namespace horalis::test {

QString ArtifactsFolder()
{
    return QStringLiteral(HORALIS_UI_ARTIFACTS);
}

QString RenderToPng(QWidget& widget, const QString& name)
{
    const QString folder = ArtifactsFolder();
    QDir().mkpath(folder);
    // A window lays itself out when it is shown; render what the user sees.
    if (!widget.isVisible() && widget.isWindow())
        widget.show();
    QApplication::processEvents();
    for (int scale : {1, 2}) {
        QPixmap pixmap(widget.size() * scale);
        // With the pixmap twice the widget's size and a ratio of 2, render still draws in logical
        // units, so a 300x200 widget fills a 600x400 image.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        widget.render(&pixmap);
        const QString file = QStringLiteral("%1/%2@%3x.png").arg(folder, name).arg(scale);
        EXPECT_TRUE(pixmap.save(file)) << "cannot write " << file.toStdString();
    }
    return folder;
}

} // namespace horalis::test
