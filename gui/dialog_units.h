#pragma once
// Dialog units: sizes given in quarters of the font's average character width
// and eighths of its height, so a layout keeps its proportions at any font size.
#include <QFont>
#include <QRect>
#include <QSize>

namespace ff::gui {

struct DialogBaseUnits {
    int charWidth = 0;   // pixels for 4 horizontal units
    int charHeight = 0;  // pixels for 8 vertical units
};

DialogBaseUnits BaseUnitsOf(const QFont& font);
QRect DialogRect(const DialogBaseUnits& units, int x, int y, int width, int height);
QSize DialogSize(const DialogBaseUnits& units, int width, int height);

// The main dialog's font: the desktop's interface face at 9 points.
QFont DialogFont();
// The Traditional Chinese face for the about box and the menu entry, with
// fallbacks, at 9 points, so the Chinese texts render as glyphs.
QFont ChineseFont();

}  // namespace ff::gui
