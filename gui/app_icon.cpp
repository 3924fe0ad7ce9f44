/*
 * Draws the application icon in code rather than loading it: a rounded green board with four
 * yellow pads, under a white page with a cut corner and three blue lines. AppIcon draws this at
 * 16, 24, 32, 48 and 64 pixels and adds each pixmap to one QIcon, from which Qt takes the closest
 * size. Every coordinate is a fraction of the side, so each size shows the same picture scaled.
 */
#include "gui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ff::gui {

namespace {

// A page with a folded corner over a module's green circuit board.
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    // A transparent fill leaves the corners outside the shapes see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x7d, 0x32));
    p.drawRoundedRect(QRectF(s * 0.05, s * 0.45, s * 0.9, s * 0.5), s * 0.08, s * 0.08);
    p.setBrush(QColor(0xff, 0xd5, 0x4f));
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(s * (0.14 + 0.2 * i), s * 0.84, s * 0.08, s * 0.11));
    QPainterPath page;
    page.moveTo(s * 0.25, s * 0.05);
    page.lineTo(s * 0.62, s * 0.05);
    // The corner is cut from (0.62, 0.05) to (0.78, 0.21), which gives the page its fold.
    page.lineTo(s * 0.78, s * 0.21);
    page.lineTo(s * 0.78, s * 0.72);
    page.lineTo(s * 0.25, s * 0.72);
    page.closeSubpath();
    // The outline width has a floor of one pixel. At 16 pixels s/24 is about 0.67, so the pen is
    // 1.0 and the outline still shows.
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), qMax(1.0, s / 24)));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setPen(QPen(QColor(0x15, 0x65, 0xc0), qMax(1.0, s / 20)));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(s * 0.33, s * (0.3 + 0.12 * i)), QPointF(s * 0.7, s * (0.3 + 0.12 * i)));
    return pixmap;
}

}  // namespace

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace ff::gui
