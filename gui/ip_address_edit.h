#pragma once
// An IPv4 address entry of four 0-255 fields that behaves like the common
// desktop address control: digits only, a value above 255 becomes 255, the
// third digit, '.' or a blank move on to the next field, Backspace and the
// arrow keys cross the field borders, and Tab leaves the control as a whole.
#include <QFrame>
#include <array>

class QLineEdit;

namespace ff::gui {

class IpAddressEdit : public QFrame {
    Q_OBJECT

public:
    static constexpr int kFieldCount = 4;

    explicit IpAddressEdit(QWidget* parent = nullptr);

    // The fields in dotted form, a blank field as empty text ("10..0.1").
    QString text() const;
    QLineEdit* field(int index) const { return fields_[static_cast<size_t>(index)]; }

signals:
    // A field changed through the user's typing (never through code).
    void fieldChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnFieldEdited(int index);
    void OnFieldLeft(int index);
    void FocusField(int index, bool selectAll, bool atEnd);
    int IndexOf(QObject* watched) const;

    std::array<QLineEdit*, kFieldCount> fields_{};
};

}  // namespace ff::gui
