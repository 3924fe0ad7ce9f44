// Browsing for the directory, the about box through the context menu and the
// window-menu command ids, and the entry points the console front end calls.
#include <unistd.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>
#include <cstdlib>

#include "gui/about_dialog.h"
#include "gui/control_ids.h"
#include "gui/dialog_entry.h"
#include "gui/dialog_units.h"
#include "gui/rovizi_dialog.h"
#include "gui_test_support.h"

using namespace ff::gui;

namespace {

// Builds a path of exactly `length` characters, a slash and then length-1 'd's; LongPath(255) is
// "/" plus 254 'd's, the longest the browse rows expect to be accepted.
QString LongPath(int length) { return QStringLiteral("/") + QString(length - 1, QLatin1Char('d')); }

// Runs `body` with the standard error stream captured into the returned text.
template <typename Body>
QString CaptureStandardError(Body body) {
    // Everything the body writes to descriptor 2 lands in this file; if the file cannot be opened
    // the marker text is returned and the body never runs.
    QTemporaryFile file;
    if (!file.open()) return QStringLiteral("<no temporary file>");
    // Flushing before the swap keeps earlier buffered error output out of the capture; the flush
    // after the body pushes its output into the file before descriptor 2 is put back.
    std::fflush(stderr);
    // The duplicate keeps the real standard error open so dup2 can restore it afterwards; close
    // then releases the spare descriptor.
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Writing left the position at the end, so it is rewound before the captured bytes are read
    // back.
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

// Clears the variables that say where windows go, for one scope.
class NoDisplay {
public:
    // Records each variable's value, or nullopt when it is unset, in saved_ in kNames order, then
    // unsets it, so code inside the scope sees none of them.
    NoDisplay() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    // Indices match because saved_ was filled in kNames order; only variables that were set are
    // restored, so ones that were unset before stay unset.
    ~NoDisplay() {
        for (size_t i = 0; i < std::size(kNames); ++i)
            if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace

class DialogCommandsTest : public QObject {
    Q_OBJECT

private slots:
    // A null picked value stands for a cancelled picker, which keeps "/before" and the initial
    // status; 255 characters is accepted and 256 refused, with the earlier path kept.
    void browse_data() {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("status");
        QTest::newRow("cancelled") << QString() << "/before"
                                   << "Status info...";
        QTest::newRow("chosen") << "/home/user/site"
                                << "/home/user/site"
                                << "Select Directory Success.";
        QTest::newRow("255 characters")
            << LongPath(255) << LongPath(255) << "Select Directory Success.";
        QTest::newRow("256 characters refused") << LongPath(256) << "/before"
                                                << "Directory over 255 chars!";
    }
    // The picker lambda replaces the real directory dialog: it records the parent and title it is
    // called with and returns the row's picked text.
    void browse() {
        QFETCH(QString, picked);
        QFETCH(QString, filePath);
        QFETCH(QString, status);
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QWidget* pickerParent = nullptr;
        QString pickerTitle;
        dialog.setDirectoryPicker([&](QWidget* parent, const QString& title) {
            pickerParent = parent;
            pickerTitle = title;
            return picked;
        });
        auto* edit = qobject_cast<QLineEdit*>(dialog.control(kIdFilePath));
        // Seeding the field shows whether a cancel or a refusal leaves it untouched.
        edit->setText(QStringLiteral("/before"));
        QTest::mouseClick(dialog.control(kIdBrowse), Qt::LeftButton);
        QCOMPARE(pickerParent, &dialog);
        QCOMPARE(pickerTitle, QStringLiteral("Please select directory..."));
        // Both the dialog's stored path and the visible edit must agree with the row.
        QCOMPARE(dialog.filePath(), filePath);
        QCOMPARE(edit->text(), filePath);
        QCOMPARE(dialog.statusText(), status);
    }

    // Enter presses the default button, which is the browse button.
    void enterBrowses() {
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        int picks = 0;
        dialog.setDirectoryPicker([&](QWidget*, const QString&) {
            ++picks;
            return QString();
        });
        // The dialog is shown and active so the key click reaches the focused File field.
        QVERIFY(gui_test::ShowActive(&dialog));
        dialog.control(kIdFile)->setFocus();
        QTest::keyClick(dialog.control(kIdFile), Qt::Key_Return);
        QCOMPARE(picks, 1);
    }

    // Each row closes the dialog a different way: 0 the Exit button, 1 the Escape key, 2 a direct
    // close().
    void exitCloses_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Exit button") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close") << 2;
    }
    void exitCloses() {
        QFETCH(int, how);
        // The script is reset before the dialog is built, so the call log checked at the end
        // covers only what closing does.
        gui_test::SetScript({});
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        if (how == 0) QTest::mouseClick(dialog.control(kIdExit), Qt::LeftButton);
        if (how == 1) QTest::keyClick(&dialog, Qt::Key_Escape);
        if (how == 2) dialog.close();
        QVERIFY(!dialog.isVisible());
        // All three ways end with the Rejected result.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(gui_test::CallLog().isEmpty());  // no library call on the way out
    }

    // Right click on the dialog: one entry, whose access key opens the about box.
    void aboutFromContextMenu() {
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        QStringList seen;
        QString menuFamily;
        int menuCommand = 0;
        QStringList aboutTexts;
        // The pilot is called for each window that comes up: the context menu, then the about box;
        // anything else is closed so the test cannot hang.
        gui_test::ModalPilot pilot([&](QWidget* window) {
            if (auto* menu = qobject_cast<QMenu*>(window)) {
                // menuCommand ends as the data of the last action, which with a single entry is
                // that entry's command id.
                for (QAction* a : menu->actions()) {
                    seen << a->text();
                    menuCommand = a->data().toInt();
                }
                menuFamily = QFontInfo(menu->font()).family();
                // Pressing A picks the entry through its &A access key, which opens the about box.
                QTest::keyClick(menu, Qt::Key_A);
                return;
            }
            if (auto* about = qobject_cast<CAboutDlg*>(window)) {
                aboutTexts << about->windowTitle();
                for (QLabel* l : about->findChildren<QLabel*>())
                    if (!l->text().isEmpty()) aboutTexts << l->text();
                // The OK button is found by its object name "1".
                auto* ok = about->findChild<QPushButton*>(QStringLiteral("1"));
                aboutTexts << ok->text() << (ok->isDefault() ? "default" : "not default");
                QTest::keyClick(about, Qt::Key_Return);  // the default button closes it
                return;
            }
            window->close();
        });
        const QPoint at = dialog.rect().bottomLeft() + QPoint(4, -4);  // outside the frame
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, dialog.mapToGlobal(at));
        // The event is delivered straight to the dialog with both local and global positions, with
        // no real mouse click.
        QApplication::sendEvent(&dialog, &event);
        QCOMPARE(seen, QStringList{QString::fromUtf8("關於 ROVIZI(&A)...")});
        // The entry carries command id 16, the same id OnSysCommand accepts below.
        QCOMPARE(menuCommand, 16);
        // Exactly two windows passed through the pilot: the menu and the about box.
        QCOMPARE(pilot.handled(), 2);
        QCOMPARE(aboutTexts, (QStringList{QString::fromUtf8("關於 ROVIZI"),
                                          QStringLiteral("ROVIZI Version 1.0"),
                                          QStringLiteral("Folioforge web image tool"),
                                          QString::fromUtf8("確定"), QStringLiteral("default")}));
        // Where the Chinese face is installed, the menu uses it.
        if (QFontDatabase::families().contains(QStringLiteral("AR PL UMing TW")))
            QCOMPARE(menuFamily, QStringLiteral("AR PL UMing TW"));
    }

    // 16 and 31 sit at the edges of the accepted ids and 15 and 32 just outside them; 0x10010 has
    // 0x0010, that is 16, in its low bits yet is refused, so the whole value is compared and not
    // only its low 16 bits.
    void systemCommandIds_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("opensAbout");
        QTest::newRow("16") << 16 << true;
        QTest::newRow("17") << 17 << true;
        QTest::newRow("31") << 31 << true;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("15") << 15 << false;
        QTest::newRow("32") << 32 << false;
        QTest::newRow("window close 0xF060") << 0xF060 << false;
        QTest::newRow("0x10010") << 0x10010 << false;
    }
    // OnSysCommand is called directly; the pilot closes whatever opens and notes whether it was
    // the about box.
    void systemCommandIds() {
        QFETCH(int, id);
        QFETCH(bool, opensAbout);
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        bool opened = false;
        gui_test::ModalPilot pilot([&](QWidget* window) {
            opened = opened || qobject_cast<CAboutDlg*>(window);
            window->close();
        });
        dialog.OnSysCommand(id);
        QCOMPARE(opened, opensAbout);
    }

    // Expected geometry is given in dialog units and converted through the font's base units, so
    // the check follows the font in use instead of fixed pixels.
    void aboutBoxLayout() {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QString::fromUtf8("關於 ROVIZI"));
        const DialogBaseUnits units = BaseUnitsOf(about.font());
        QCOMPARE(about.size(), DialogSize(units, 235, 55));
        QCOMPARE(about.findChild<QWidget*>(QStringLiteral("aboutIcon"))->geometry(),
                 DialogRect(units, 11, 17, 20, 20));
        QCOMPARE(about.findChild<QWidget*>(QStringLiteral("aboutVersion"))->geometry(),
                 DialogRect(units, 40, 10, 119, 8));
        QCOMPARE(about.findChild<QWidget*>(QStringLiteral("1"))->geometry(),
                 DialogRect(units, 178, 7, 50, 14));
    }

    // ---- entry points ----

    void noDisplayWritesToStandardError() {
        // With no display variables set, both entry points must fail without opening a window and
        // report on standard error.
        NoDisplay none;
        int argc = 1;
        char name[] = "folioforge";
        char* argv[] = {name, nullptr};
        int dialogStatus = -1;
        int messageStatus = -1;
        // Each entry point's standard error is captured separately, so each text belongs to one
        // call.
        const QString dialogText =
            CaptureStandardError([&] { dialogStatus = RunMainDialog(argc, argv); });
        const QString messageText =
            CaptureStandardError([&] { messageStatus = ShowConsoleModeMessage(argc, argv); });
        QCOMPARE(dialogStatus, 2);
        QCOMPARE(messageStatus, 2);
        QVERIFY2(dialogText.contains(QStringLiteral("No display")), qPrintable(dialogText));
        // The console message goes to standard error with a trailing newline and is matched
        // exactly.
        QCOMPARE(messageText, QStringLiteral("Please running program in console mode.\n"));
    }

    // With a display, the same entry point shows a message box; the pilot reads its text and
    // title, checks it has one button and clicks Ok, after which the call returns 0.
    void consoleModeMessageBox() {
        int argc = 1;
        char name[] = "folioforge";
        char* argv[] = {name, nullptr};
        QString text;
        QString title = QStringLiteral("<unset>");
        gui_test::ModalPilot pilot([&](QWidget* window) {
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                text = box->text();
                title = box->windowTitle();
                QCOMPARE(box->buttons().size(), 1);
                box->button(QMessageBox::Ok)->click();
                return;
            }
            window->close();
        });
        QCOMPARE(ShowConsoleModeMessage(argc, argv), 0);
        QCOMPARE(text, QStringLiteral("Please running program in console mode."));
        QCOMPARE(title, QString());
    }

    // The pilot records the main dialog's title and modality, then clicks its child named "2" to
    // end it; RunMainDialog then returns 0.
    void mainDialogRunsModally() {
        int argc = 1;
        char name[] = "folioforge";
        char* argv[] = {name, nullptr};
        QString title;
        bool modal = false;
        gui_test::ModalPilot pilot([&](QWidget* window) {
            title = window->windowTitle();
            modal = window->isModal();
            QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("2")), Qt::LeftButton);
        });
        QCOMPARE(RunMainDialog(argc, argv), 0);
        QCOMPARE(title, QStringLiteral("TLX GUI Ver 1.0"));
        QVERIFY(modal);
    }
};

// The class uses Q_OBJECT inside this .cpp file, so the generated .moc is included straight after
// it.
GUI_TEST_CLASS(DialogCommandsTest);
#include "dialog_commands_test.moc"
