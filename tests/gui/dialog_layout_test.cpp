// The main dialog's controls: ids, kinds, texts, places in dialog units,
// creation and tab order, and the limits of its fields.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "gui/control_ids.h"
#include "gui/dialog_units.h"
#include "gui/ip_address_edit.h"
#include "gui/rovizi_dialog.h"
#include "gui_test_support.h"

using namespace ff::gui;

namespace {

// The direct child of the dialog that holds `w` (a field of the address
// control belongs to the control).
QWidget* TopControl(QWidget* dialog, QWidget* w) {
    while (w && w->parentWidget() != dialog) w = w->parentWidget();
    // Climbs from w until its parent is the dialog, so a field of the address control maps to the
    // control itself; for a widget outside the dialog the walk passes the top window and returns
    // null.
    return w;
}

// One expected control: the object name (numeric names are the ids `control(id)` answers to), the
// meta-object class name, the visible text, and the rectangle in dialog units, which the tests
// turn into pixels with the base units of the dialog's own font.
struct ControlRow {
    const char* objectName;
    const char* className;
    const char* text;
    int x, y, width, height;
};

// Creation order as the window system would list the children.
const ControlRow kControls[] = {
    {"3", "QPushButton", "...", 216, 23, 16, 14},
    {"1002", "ff::gui::IpAddressEdit", "", 51, 40, 161, 13},
    {"1005", "QLineEdit", "", 51, 57, 62, 13},
    {"1006", "QLineEdit", "", 51, 72, 62, 13},
    {"1003", "QPushButton", "Create Web Image", 235, 23, 70, 14},
    {"4", "QPushButton", "Upload Image", 235, 39, 70, 14},
    {"5", "QPushButton", "Clean Image", 235, 56, 70, 14},
    {"2", "QPushButton", "Exit", 235, 72, 70, 14},
    {"1000", "QLineEdit", "", 51, 23, 161, 13},
    {"1004", "QPlainTextEdit", "Status info...", 120, 58, 111, 27},
    {"labelFilePath", "QLabel", "File path", 16, 26, 30, 8},
    {"labelIpAddress", "QLabel", "IP Address", 13, 43, 33, 8},
    {"labelFile", "QLabel", "File", 13, 59, 34, 8},
    {"labelPassword", "QLabel", "Password", 19, 74, 28, 8},
    {"groupBox", "QGroupBox", "Ruv Ovova Radodu", 7, 7, 304, 84},
};

// Reads whatever property shows the text for each kind: the title for a group box and plain text
// for the status area. Any widget of another kind yields an empty string.
QString TextOf(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

}  // namespace

class DialogLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // The expected pixel size comes from 325 by 98 dialog units through the dialog font's base
    // units. The positive-unit check stops a zero font measure from making both sides of the size
    // comparison collapse to the same empty size.
    void windowTitleAndSize() {
        CROVIZIDlg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("TLX GUI Ver 1.0"));
        QCOMPARE(dialog.objectName(), QStringLiteral("102"));
        const DialogBaseUnits units = BaseUnitsOf(dialog.font());
        QVERIFY(units.charWidth > 0 && units.charHeight > 0);
        QCOMPARE(dialog.size(), DialogSize(units, 325, 98));
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.font().pointSize(), 9);
        QVERIFY(!dialog.windowIcon().isNull());
    }

    // `children()` keeps the order in which children were parented, which is the order they were
    // created. Non-widget children are skipped, so only the table's fifteen controls are compared.
    void controlsInCreationOrder() {
        CROVIZIDlg dialog;
        QStringList created;
        for (QObject* child : dialog.children())
            if (child->isWidgetType()) created << child->objectName();
        QStringList expected;
        for (const ControlRow& row : kControls) expected << QLatin1String(row.objectName);
        QCOMPARE(created, expected);
    }

    // One data row per table entry, named by the object name, so a failure reports which control
    // differs.
    void controlKindTextAndPlace_data() {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < std::size(kControls); ++i)
            QTest::newRow(kControls[i].objectName) << static_cast<int>(i);
    }
    void controlKindTextAndPlace() {
        QFETCH(int, row);
        const ControlRow& c = kControls[row];
        CROVIZIDlg dialog;
        // Direct children only, so a same-named widget nested inside a control, such as a field of
        // the address control, cannot match.
        auto* w =
            dialog.findChild<QWidget*>(QLatin1String(c.objectName), Qt::FindDirectChildrenOnly);
        QVERIFY(w);
        // The meta-object gives the most derived class with its namespace, which is why the table
        // spells out `ff::gui::IpAddressEdit`.
        QCOMPARE(QLatin1String(w->metaObject()->className()), QLatin1String(c.className));
        QCOMPARE(TextOf(w), QString::fromUtf8(c.text));
        const DialogBaseUnits units = BaseUnitsOf(dialog.font());
        const QRect place = DialogRect(units, c.x, c.y, c.width, c.height);
        // A label keeps its right edge, top and height. Its width is the larger of its place and
        // its text's advance. For example, a 30-unit place at a char width of 6 is 45 px, and a
        // text needing 52 px gives a 52 px label whose left edge moves 7 px left.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A label wider than its place grows to the left, never cut.
            QCOMPARE(w->geometry().right(), place.right());
            QCOMPARE(w->y(), place.y());
            QCOMPARE(w->height(), place.height());
            QCOMPARE(w->width(),
                     qMax(place.width(), label->fontMetrics().horizontalAdvance(label->text())));
        } else {
            QCOMPARE(w->geometry(), place);
        }
        // Only numeric names are ids. For "labelFile", `toInt` fails, so the `control()` lookup is
        // skipped.
        bool isId = false;
        const int id = QString::fromLatin1(c.objectName).toInt(&isId);
        if (isId) QCOMPARE(dialog.control(id), w);
    }

    // The dialog keeps its 9 points whatever the desktop's size, and dialog
    // units scale with the base units, rounded to the nearest pixel.
    void fixedPointSizeAndUnitArithmetic() {
        // The dialog is built while the application font is 18 points and the font is restored
        // before the second dialog is built. Equal sizes then show the dialog ignores the
        // application font.
        const QFont saved = QApplication::font();
        QFont big = saved;
        big.setPointSize(18);
        QApplication::setFont(big);
        CROVIZIDlg dialog;
        QApplication::setFont(saved);
        CROVIZIDlg normal;
        QCOMPARE(dialog.font().pointSize(), 9);  // the dialog keeps its 9 points
        QCOMPARE(dialog.size(), normal.size());
        // x and width scale by charWidth/4 and y and height by charHeight/8: 216·8/4=432,
        // 23·16/8=46, 16·8/4=32, 14·16/8=28.
        QCOMPARE(DialogRect({8, 16}, 216, 23, 16, 14), QRect(432, 46, 32, 28));
        // 51·6/4=76.5 rounds to 77, 40·13/8=65, 161·6/4=241.5 rounds to 242, and 13·13/8=21.125
        // rounds to 21.
        QCOMPARE(DialogRect({6, 13}, 51, 40, 161, 13), QRect(77, 65, 242, 21));  // rounded
    }

    void labelsAreRightAligned() {
        CROVIZIDlg dialog;
        for (const char* name : {"labelFilePath", "labelIpAddress", "labelFile", "labelPassword"}) {
            auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
            QVERIFY(label);
            QVERIFY(label->alignment() & Qt::AlignRight);
        }
        // The frame lets clicks through to the controls it surrounds.
        QVERIFY(dialog.findChild<QGroupBox*>()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // Browse is the dialog's default button, the one Enter presses. No action button may also be
    // default, or Enter would start that action instead.
    void buttonsAndFields() {
        CROVIZIDlg dialog;
        auto* browse = qobject_cast<QPushButton*>(dialog.control(kIdBrowse));
        QVERIFY(browse->isDefault());
        for (int id : {kIdCreateWebImage, kIdUploadImage, kIdCleanImage, kIdExit})
            QVERIFY(!qobject_cast<QPushButton*>(dialog.control(id))->isDefault());
        auto* password = qobject_cast<QLineEdit*>(dialog.control(kIdPassword));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text(), QString());
        QVERIFY(!qobject_cast<QPlainTextEdit*>(dialog.control(kIdStatus))->isReadOnly());
        QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(kIdFilePath))->maxLength(), 255);
        QCOMPARE(dialog.statusText(), QStringLiteral("Status info..."));
        QCOMPARE(dialog.filePath(), QString());
        QCOMPARE(dialog.ipAddressText(), QString());
    }

    // Each row types a string and states what the field keeps, testing the ten-character limit at,
    // just over and far over it.
    void passwordTakesTenCharacters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("ten") << "0123456789"
                             << "0123456789";
        QTest::newRow("eleventh refused") << "0123456789X"
                                          << "0123456789";
        QTest::newRow("many") << "abcdefghijklmnop"
                              << "abcdefghij";
    }
    void passwordTakesTenCharacters() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        CROVIZIDlg dialog;
        auto* password = qobject_cast<QLineEdit*>(dialog.control(kIdPassword));
        QTest::keyClicks(password, typed);
        QCOMPARE(password->text(), kept);
        // In password echo mode the display shows mask characters, so it never equals the typed
        // text.
        QVERIFY(password->displayText() != kept);  // masked
    }

    // Focus moves only inside an active window, so the dialog is shown and activated first. Eleven
    // Tab presses from Browse visit the ten focusable controls and wrap back to "3". The labels
    // and the group box are never in the cycle.
    void tabVisitsControlsInCreationOrder() {
        CROVIZIDlg dialog;
        QVERIFY(gui_test::ShowActive(&dialog));
        dialog.control(kIdBrowse)->setFocus();
        const QStringList forward{"3", "1002", "1005", "1006", "1003", "4",
                                  "5", "2",    "1000", "1004", "3"};
        QStringList visited;
        for (int i = 0; i < forward.size(); ++i) {
            // Focus may sit on an inner field of the address control, so it is mapped to the
            // dialog's direct child before its name is recorded.
            visited << TopControl(&dialog, QApplication::focusWidget())->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(visited, forward);
        // Tab leaves the address control from any of its fields.
        auto* address = qobject_cast<IpAddressEdit*>(dialog.control(kIdIpAddress));
        // From the middle field, Tab must leave the control for the File field rather than step to
        // the next field. Backtab must come back to the control.
        address->field(2)->setFocus();
        QTest::keyClick(address->field(2), Qt::Key_Tab);
        QCOMPARE(TopControl(&dialog, QApplication::focusWidget()), dialog.control(kIdFile));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(TopControl(&dialog, QApplication::focusWidget()), dialog.control(kIdIpAddress));
    }
};

GUI_TEST_CLASS(DialogLayoutTest);
#include "dialog_layout_test.moc"
