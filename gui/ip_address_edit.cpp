/*
 * Builds the four-field address control as one sunken frame of borderless line edits with dot
 * labels between them, all sharing one validator that admits at most three digits. The frame
 * filters every field's events itself. Typing goes through OnFieldEdited, which caps the value at
 * 255, signals the change and moves on after a third digit. Losing focus goes through OnFieldLeft,
 * which strips leading zeros. Period, space, the arrows and Backspace move focus across field
 * borders, and text() joins the four texts with dots, blanks included.
 */
#include "gui/ip_address_edit.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace ff::gui {

namespace {

constexpr int kFieldDigits = 3;
constexpr int kFieldMax = 255;

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    // Drawn as one edit box: a sunken panel on the text background.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    // One validator serves all four fields; it is parented to the frame, so it lives as long as
    // they do. Empty text passes it.
    const auto* validator =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < kFieldCount; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("field%1").arg(i));
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(kFieldDigits);
        edit->setValidator(validator);
        edit->setMinimumWidth(1);
        // Tab enters the control at its first field and leaves it from any.
        edit->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        // With the frame as filter, eventFilter sees each field's key presses and focus loss
        // before the field handles them.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        fields_[static_cast<size_t>(i)] = edit;
        layout->addWidget(edit, 1);
        if (i + 1 < kFieldCount) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot, 0);
        }
    }
    // Focusing the control as a whole lands in the first field.
    setFocusProxy(fields_[0]);
}

QString IpAddressEdit::text() const {
    QStringList parts;
    for (const QLineEdit* f : fields_) parts << f->text();
    return parts.join(QLatin1Char('.'));
}

int IpAddressEdit::IndexOf(QObject* watched) const {
    for (int i = 0; i < kFieldCount; ++i)
        if (fields_[static_cast<size_t>(i)] == watched) return i;
    return -1;
}

void IpAddressEdit::FocusField(int index, bool selectAll, bool atEnd) {
    QLineEdit* f = fields_[static_cast<size_t>(index)];
    f->setFocus(Qt::OtherFocusReason);
    if (selectAll)
        f->selectAll();
    else
        f->setCursorPosition(atEnd ? f->text().size() : 0);
}

void IpAddressEdit::OnFieldEdited(int index) {
    QLineEdit* f = fields_[static_cast<size_t>(index)];
    // Example: typing "300" reads as 300, above 255, so the text becomes "255". setText does not
    // raise textEdited, so this handler is not re-entered.
    if (!f->text().isEmpty() && f->text().toInt() > kFieldMax)
        f->setText(QString::number(kFieldMax));
    emit fieldChanged();
    // It moves on only when the cursor sits after a third digit, so editing the middle digit of
    // "123" stays put; the last field never moves on.
    if (f->text().size() == kFieldDigits && f->cursorPosition() == kFieldDigits &&
        index + 1 < kFieldCount)
        FocusField(index + 1, true, false);
}

// Leading zeros go when the field is left, so "010" is read as ten and not
// as an octal number by the address conversion.
void IpAddressEdit::OnFieldLeft(int index) {
    QLineEdit* f = fields_[static_cast<size_t>(index)];
    if (f->text().isEmpty()) return;
    // "010" becomes "10" and "000" becomes "0"; fieldChanged is emitted only when the text
    // actually changes.
    const QString normal = QString::number(f->text().toInt());
    if (normal == f->text()) return;
    f->setText(normal);
    emit fieldChanged();
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0) return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        OnFieldLeft(index);
        // Returning false lets the field still handle its own focus loss.
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* f = fields_[static_cast<size_t>(index)];
    const bool hasSelection = f->hasSelectedText();
    const bool last = index + 1 == kFieldCount;
    switch (key->key()) {
        case Qt::Key_Period:
        case Qt::Key_Space:
            // It moves on only from a non-empty field with no selection.
            if (!last && !f->text().isEmpty() && !hasSelection) FocusField(index + 1, true, false);
            return true;  // never typed into a field
        case Qt::Key_Right:
            // It crosses only from the end of the text with nothing selected, and lands at the
            // start of the next field.
            if (!last && !hasSelection && f->cursorPosition() == f->text().size()) {
                FocusField(index + 1, false, false);
                return true;
            }
            return false;
        case Qt::Key_Left:
            if (index > 0 && !hasSelection && f->cursorPosition() == 0) {
                FocusField(index - 1, false, true);
                return true;
            }
            return false;
        case Qt::Key_Backspace:
            // At the start of a field it moves to the end of the previous one without deleting
            // anything; anywhere else the field deletes as usual.
            if (index > 0 && !hasSelection && f->cursorPosition() == 0) {
                FocusField(index - 1, false, true);
                return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace ff::gui
