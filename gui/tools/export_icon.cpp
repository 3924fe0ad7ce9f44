// Writes the application's icon as PNG files into a hicolor icon theme tree,
// so the installed desktop entry shows the same picture as the dialog's
// title bar.
//
// Usage: export_icon DIR   (writes DIR/<N>x<N>/apps/folioforge.png)
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

#include "gui/app_icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: export_icon DIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QIcon icon = ff::gui::AppIcon();
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const QSize& size : icon.availableSizes()) {
        const QString dir =
            QStringLiteral("%1/%2x%3/apps").arg(root).arg(size.width()).arg(size.height());
        const QString file = dir + QStringLiteral("/folioforge.png");
        if (!QDir().mkpath(dir) || !icon.pixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "export_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
