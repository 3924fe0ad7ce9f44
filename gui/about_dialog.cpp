/*
 * Builds the about box from kAboutDialogControls. The dialog's font fixes the dialog base units,
 * which turn the dialog's size and each template's dialog-unit rectangle into pixels. An icon
 * becomes a centred label showing the application icon at its rectangle's size, and a push button
 * becomes the default button, which accepts the dialog. Every other kind becomes a label aligned
 * top-left. Each widget takes the template's object name, so it can be found by that name.
 */
#include "gui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "gui/app_icon.h"
#include "gui/control_ids.h"
#include "gui/dialog_units.h"
#include "gui/qt_text.h"

namespace ff::gui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(kIdAboutDialog));
    setWindowTitle(QtText(kAboutDialogTitle));
    setWindowIcon(AppIcon());
    // The font must be set before BaseUnitsOf reads font(), because every size and rectangle below
    // is scaled by the units of this font.
    setFont(ChineseFont());
    const DialogBaseUnits units = BaseUnitsOf(font());
    setFixedSize(DialogSize(units, kAboutDialogWidth, kAboutDialogHeight));

    // Widgets are made in template order and parented to the dialog, so the dialog owns them and
    // they need no delete.
    for (const ControlTemplate& c : kAboutDialogControls) {
        const QRect rect = DialogRect(units, c.x, c.y, c.width, c.height);
        QWidget* w = nullptr;
        switch (c.kind) {
            case ControlKind::Icon: {
                auto* icon = new QLabel(this);
                icon->setPixmap(AppIcon().pixmap(rect.size()));
                icon->setAlignment(Qt::AlignCenter);
                w = icon;
                break;
            }
            case ControlKind::PushButton: {
                auto* ok = new QPushButton(QtText(c.text), this);
                ok->setDefault(true);
                connect(ok, &QPushButton::clicked, this, &QDialog::accept);
                w = ok;
                break;
            }
            default: {
                auto* label = new QLabel(QtText(c.text), this);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                w = label;
                break;
            }
        }
        w->setObjectName(
            QString::fromLatin1(c.objectName.data(), static_cast<qsizetype>(c.objectName.size())));
        w->setGeometry(rect);
    }
}

}  // namespace ff::gui
