// The address control: what typing does to its fields, and that the
// dialog's address text follows the user's edits only.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "gui/control_ids.h"
#include "gui/ip_address_edit.h"
#include "gui/rovizi_dialog.h"
#include "gui_test_support.h"

using namespace ff::gui;

class IpAddressTest : public QObject {
    Q_OBJECT

private slots:
    void typing_data() {
        // Each row types `keys` from the first field and expects the control's text, its four
        // fields joined by dots; "1921681" fills 192 and 168, whose third digits each move on,
        // then leaves 1 in the third field.
        QTest::addColumn<QString>("keys");  // '\b' is Backspace
        QTest::addColumn<QString>("text");
        QTest::newRow("dotted") << "127.0.0.1"
                                << "127.0.0.1";
        QTest::newRow("third digit moves on") << "1921681"
                                              << "192.168.1.";
        QTest::newRow("blank moves on") << "10 1 2 3"
                                        << "10.1.2.3";
        QTest::newRow("above 255 becomes 255") << "300"
                                               << "255...";
        // The first dot leaves "10"; the second, typed into the still empty second field, keeps
        // focus there, so 5 lands in the second field.
        QTest::newRow("dot in an empty field stays") << "10..5"
                                                     << "10.5..";
        QTest::newRow("letters refused") << "a1b"
                                         << "1...";
        // The leading zero of 010 goes once the dot takes focus out of the field.
        QTest::newRow("leading zeros go on leaving") << "010.8"
                                                     << "10.8..";
        // The fourth field has no field after it, so its dot is dropped and 5 joins the 4.
        QTest::newRow("no fifth field") << "1.2.3.4.5"
                                        << "1.2.3.45";
        QTest::newRow("backspace crosses back") << "1.2\b\b\b"
                                                << "...";
        QTest::newRow("all ones") << "255.255.255.255"
                                  << "255.255.255.255";
    }
    void typing() {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        auto* address = qobject_cast<IpAddressEdit*>(dialog.control(kIdIpAddress));
        address->setFocus();
        // Focusing the control puts the focus on its first field, so typing starts there.
        QCOMPARE(QApplication::focusWidget(), address->field(0));
        gui_test::TypeIntoFocus(keys);
        // Moving the focus out of the control lets the last field settle (leading zeros, for
        // example) before the texts are compared.
        dialog.control(kIdFile)->setFocus();  // leave the control
        QCOMPARE(address->text(), text);
        // Typed text reaches the dialog unchanged, unlike text set by code.
        QCOMPARE(dialog.ipAddressText(), text);
    }

    void arrowsCrossFields() {
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        auto* address = qobject_cast<IpAddressEdit*>(dialog.control(kIdIpAddress));
        address->setFocus();
        gui_test::TypeIntoFocus(QStringLiteral("12"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), address->field(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), address->field(0));
        // Crossing back with Left puts the cursor after the two typed digits.
        QCOMPARE(address->field(0)->cursorPosition(), 2);
    }

    // Only the user's typing reaches the dialog's address text: text put into
    // the control by code leaves it empty.
    void untouchedControlGivesNoAddress() {
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        auto* address = qobject_cast<IpAddressEdit*>(dialog.control(kIdIpAddress));
        // Setting the text directly is not a user edit, so the dialog's address text stays empty.
        for (int i = 0; i < IpAddressEdit::kFieldCount; ++i) address->field(i)->setText("1");
        QCOMPARE(address->text(), QStringLiteral("1.1.1.1"));
        QCOMPARE(dialog.ipAddressText(), QString());
    }
};

// Registers the class to run on every run, named or not.
GUI_TEST_CLASS(IpAddressTest);
#include "ip_address_test.moc"
