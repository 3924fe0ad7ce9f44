// The button flows through the real library against the module simulator on
// 127.0.0.1 (ports 4800 and 4900 on loopback only).
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "gui/control_ids.h"
#include "gui/ip_address_edit.h"
#include "gui/rovizi_dialog.h"
#include "gui_test_support.h"
#include "webimage/packer.h"

using namespace ff::gui;

namespace {

// One button flow. `simArgs` are appended to the base simulator arguments. A null status means the
// status area must still read "before". `boxes` counts the "Tavorlink K1 Found!" boxes that are
// expected.
struct SimCase {
    const char* name;
    QStringList simArgs;
    int button;
    const char* file;  // inside the site directory; empty: "webimage"
    const char* password;
    const char* status;  // null: unchanged
    int boxes;
};

// The base simulator accepts password "secret" for model 29089, and each row changes one thing. A
// wrong model finds nothing, so no box appears. An oversize or non-image file fails after the
// module is found.
const SimCase kCases[] = {
    {"upload ok", {}, kIdUploadImage, "", "secret", "Upload OK!", 1},
    {"wrong password", {}, kIdUploadImage, "", "guess", "Login fail, please check password!", 1},
    {"wrong model",
     {"--model", "1234"},
     kIdUploadImage,
     "",
     "secret",
     "No Riduvuv Urirozi found !",
     0},
    {"second model", {"--model", "29090"}, kIdUploadImage, "", "secret", "Upload OK!", 1},
    {"not an image", {}, kIdUploadImage, "junk", "secret", "File format error!", 1},
    {"image over the module's limit",
     {"--max-upload", "64"},
     kIdUploadImage,
     "",
     "secret",
     "File length error!",
     1},
    {"missing image", {}, kIdUploadImage, "absent", "secret", "Open file failed!", 1},
    {"clean ok", {}, kIdCleanImage, "", "secret", nullptr, 1},
    {"clean wrong password",
     {},
     kIdCleanImage,
     "",
     "guess",
     "Login fail, please check password!",
     1},
};

}  // namespace

class DialogSimulatorTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString savedDir_;

private slots:
    // The test works inside a temporary directory. It builds a real web image from the example
    // site into site/webimage and writes site/junk, 600 bytes that are not an image. The rows
    // refer to these files by name.
    void initTestCase() {
        QVERIFY(work_.isValid());
        savedDir_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work_.path()));
        QVERIFY(QDir().mkpath(QStringLiteral("site")));
        std::string www = FF_SOURCE_DIR "/examples/www";
        QCOMPARE(ff::webimage::MakeWebImage(www, "site/webimage", [](std::string_view) {}), 1);
        QFile junk(QStringLiteral("site/junk"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(600, 'j'));
    }
    // Leaves the temporary directory before `work_` deletes it when the test object is destroyed.
    void cleanupTestCase() { QDir::setCurrent(savedDir_); }

    void flow_data() {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < std::size(kCases); ++i)
            QTest::newRow(kCases[i].name) << static_cast<int>(i);
    }
    void flow() {
        QFETCH(int, row);
        const SimCase& c = kCases[row];
        QProcess sim;
        QStringList args{"--bind", "127.0.0.1", "--password", "secret", "--model", "29089"};
        sim.start(QStringLiteral(FF_TAVORSIM), args + c.simArgs);
        // Waits for the simulator's first output line and checks it announces listening, so the
        // dialog never searches before the ports are bound.
        QVERIFY(sim.waitForReadyRead(30000));
        QVERIFY2(sim.readLine().startsWith("listening"), "simulator did not start");

        CROVIZIDlg dialog(nullptr, ff::session::LibraryCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        int boxes = 0;
        // Runs during the modal loops the flow opens: it counts the found-module boxes and clicks
        // OK on every message box, and closes any other modal or popup window.
        gui_test::ModalPilot pilot([&](QWidget* window) {
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                boxes += box->text() == QStringLiteral("Tavorlink K1 Found!");
                box->button(QMessageBox::Ok)->click();
                return;
            }
            window->close();
        });
        // Keys go to whichever widget holds focus at each step, so the address reaches the inner
        // field that has focus.
        dialog.control(kIdIpAddress)->setFocus();
        gui_test::TypeIntoFocus(QStringLiteral("127.0.0.1"));
        qobject_cast<QLineEdit*>(dialog.control(kIdFilePath))
            ->setText(work_.filePath(QStringLiteral("site")));
        QTest::keyClicks(dialog.control(kIdFile), QString::fromLatin1(c.file));
        QTest::keyClicks(dialog.control(kIdPassword), QString::fromLatin1(c.password));
        // A known status text lets rows with a null status prove the flow left the status area
        // unchanged.
        qobject_cast<QPlainTextEdit*>(dialog.control(kIdStatus))
            ->setPlainText(QStringLiteral("before"));

        // The spy exists before the click, so a flow that finishes quickly still has its signal
        // recorded.
        QSignalSpy finished(&dialog, &CROVIZIDlg::flowFinished);
        QTest::mouseClick(dialog.control(c.button), Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        QCOMPARE(dialog.statusText(), QString::fromLatin1(c.status ? c.status : "before"));
        QCOMPARE(boxes, c.boxes);
        QVERIFY(!QFile::exists(QStringLiteral("empty")));
        // Stops the simulator and waits for it, so the next row's simulator can bind the same
        // loopback ports.
        sim.terminate();
        QVERIFY(sim.waitForFinished(30000));
    }
};

GUI_TEST_CLASS_NAMED_ONLY(DialogSimulatorTest);
#include "dialog_simulator_test.moc"
