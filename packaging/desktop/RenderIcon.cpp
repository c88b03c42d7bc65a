// Renders the console's product mark to the PNG icons the desktop entry uses,
// so the packaged icon is the one the program draws for its windows.
#include "console/ui/ProductPictures.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: horalis_render_icon SIZE FILE.png\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    const int size = std::atoi(argv[1]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "horalis_render_icon: size out of range: %s\n", argv[1]);
        return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    horalis::PaintProductMark(painter, QRectF(0, 0, size, size));
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "horalis_render_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
