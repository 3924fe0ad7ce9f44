#include "gui/dialog_units.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStringList>

namespace ff::gui {

namespace {

constexpr int kDialogPointSize = 9;

// a * b / c rounded to nearest, as the window system scales dialog units.
int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

}  // namespace

// The average width is measured over the Latin letters rather than taken
// from the font's own figure, which some faces set well below the width of
// real text; labels sized in dialog units would then cut their words.
DialogBaseUnits BaseUnitsOf(const QFont& font) {
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    const int letters = static_cast<int>(kLetters.size());
    const int average = (metrics.horizontalAdvance(kLetters) + letters / 2) / letters;
    return {average, metrics.height()};
}

QRect DialogRect(const DialogBaseUnits& units, int x, int y, int width, int height) {
    return {MulDiv(x, units.charWidth, 4), MulDiv(y, units.charHeight, 8),
            MulDiv(width, units.charWidth, 4), MulDiv(height, units.charHeight, 8)};
}

QSize DialogSize(const DialogBaseUnits& units, int width, int height) {
    return {MulDiv(width, units.charWidth, 4), MulDiv(height, units.charHeight, 8)};
}

QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(kDialogPointSize);
    return font;
}

QFont ChineseFont() {
    QFont font = DialogFont();
    font.setFamilies({QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
                      QStringLiteral("Noto Serif CJK TC"), QStringLiteral("Noto Sans CJK TC"),
                      QStringLiteral("WenQuanYi Zen Hei"), font.family()});
    return font;
}

}  // namespace ff::gui
