// The button flows against a scripted library: the calls they make, in
// order, and the one status text each ends with.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "gui/control_ids.h"
#include "gui/ip_address_edit.h"
#include "gui/rovizi_dialog.h"
#include "gui_test_support.h"

using namespace ff::gui;
using gui_test::Script;

namespace {

// Model numbers the scripted search reports: 29089 and 29090 are both taken as the module, 29088
// is passed over, as the "wrong model" and "first module found" rows show.
constexpr uint16_t kK1 = 29089;
constexpr uint16_t kK1b = 29090;
constexpr uint16_t kOtherModel = 29088;

// The call-log line BoxAnswerer writes for each "found" box; in "upload uses the first module
// found" two appear and 29090, the first accepted model, is attached.
const char* const kFoundBox = "Box Success: Tavorlink K1 Found!";

// One row per button press: the fields typed, the library script, the status expected at the end
// and every call in order.
struct FlowCase {
    const char* name;
    int button;
    const char* address;  // typed into the control; null leaves it untouched
    // Set directly into the path edit; the upload joins it with "/" and the file name, and the
    // limit counts the joined path: "/srv/www/" plus 61 digits is 70 characters, plus "/webimage"
    // is 79, accepted, while one more digit makes 80 and is refused after the device steps.
    const char* filePath;
    // Typed into the File field; when empty the upload uses "webimage", and Create Web Image
    // ignores it.
    const char* file;
    // An empty password is still sent, logged as "Login 7 " with a trailing space.
    const char* password;
    // After the model list, the rows show the positional results of search, attach, file system
    // query and login, in that order; a 0 in the seventh place makes the image build fail.
    Script script;
    const char* status;  // null: the status text keeps what it showed
    // Expected call-log lines, including the box lines BoxAnswerer adds; empty when the flow stops
    // before any library call, as with an empty or half-typed address.
    std::vector<const char*> calls;
};

// Macros, so the same text fits both the const char* lists and string concatenation; they are the
// first two calls of every flow that reaches the device.
#define TIMING "SetSearchTiming 4000 4"
#define SEARCH "EnumSearch 127.0.0.1"

// "<private>/empty" in the clean rows is the cleaning image built in a private directory; flow()
// checks afterwards that it and its directory are gone.
const FlowCase kFlows[] = {
    // Upload Image
    {"upload ok",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "secret",
     {{kK1}},
     "Upload OK!",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7", "Login 7 secret",
      "UpdateFs 7 /srv/www/webimage"}},
    {"upload named file",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "site.img",
     "",
     {{kK1b}},
     "Upload OK!",
     {TIMING, SEARCH, kFoundBox, "Attach 29090", "GetFsInfo 7", "Login 7 ",
      "UpdateFs 7 /srv/www/site.img"}},
    {"upload uses the first module found",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "pw",
     {{kOtherModel, kK1b, kK1}},
     "Upload OK!",
     {TIMING, SEARCH, kFoundBox, kFoundBox, "Attach 29090", "GetFsInfo 7", "Login 7 pw",
      "UpdateFs 7 /srv/www/webimage"}},
    {"wrong password",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "guess",
     {{kK1}, KST_OK, KST_OK, KST_OK, KST_TIMEOUT},
     "Login fail, please check password!",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7", "Login 7 guess"}},
    {"no module",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "",
     {},
     "No Riduvuv Urirozi found !",
     {TIMING, SEARCH}},
    {"wrong model",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "",
     {{kOtherModel}},
     "No Riduvuv Urirozi found !",
     {TIMING, SEARCH}},
    {"empty address",
     kIdUploadImage,
     nullptr,
     "/srv/www",
     "",
     "",
     {{kK1}},
     "IP address is empty.",
     {}},
    // An address left half typed is refused before anything is sent.
    {"half typed address sends nothing",
     kIdUploadImage,
     "1.2",
     "/srv/www",
     "",
     "",
     {{kK1}},
     "Not an IP address!",
     {}},
    {"clean half typed address sends nothing",
     kIdCleanImage,
     "1.2",
     "",
     "",
     "",
     {{kK1}},
     "Not an IP address!",
     {}},
    {"search fails",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "",
     {{kK1}, KST_SOCKET_FAIL},
     "kst_EnumSearch() fail.",
     {TIMING, SEARCH}},
    {"attach fails",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "",
     {{kK1}, KST_OK, KST_TABLE_FULL},
     "kst_Attach() fail",
     {TIMING, SEARCH, kFoundBox, "Attach 29089"}},
    {"file system query fails",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www",
     "",
     "",
     {{kK1}, KST_OK, KST_OK, KST_TIMEOUT},
     "kst_GetFsInfo fail",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7"}},
    {"empty file path after the device steps",
     kIdUploadImage,
     "127.0.0.1",
     "",
     "x.img",
     "pw",
     {{kK1}},
     "No web image found !",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7"}},
    {"image path of 79 characters",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www/0123456789012345678901234567890123456789012345678901234567890",
     "webimage",
     "",
     {{kK1}},
     "Upload OK!",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7", "Login 7 ",
      "UpdateFs 7 /srv/www/0123456789012345678901234567890123456789012345678901234567890/"
      "webimage"}},
    {"image path of 80 characters refused",
     kIdUploadImage,
     "127.0.0.1",
     "/srv/www/01234567890123456789012345678901234567890123456789012345678901",
     "webimage",
     "",
     {{kK1}},
     "Image path over 79 chars!",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7"}},

    // Clean Image: builds the empty image, uploads it, removes it
    {"clean ok leaves the status",
     kIdCleanImage,
     "127.0.0.1",
     "",
     "",
     "secret",
     {{kK1}},
     nullptr,
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7",
      "MakeWebImage empty <private>/empty", "Login 7 secret",
      "UpdateFs 7 <private>/empty (exists)"}},
    {"clean wrong password",
     kIdCleanImage,
     "127.0.0.1",
     "",
     "",
     "guess",
     {{kK1}, KST_OK, KST_OK, KST_OK, KST_FATAL},
     "Login fail, please check password!",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7",
      "MakeWebImage empty <private>/empty", "Login 7 guess"}},
    {"clean no module",
     kIdCleanImage,
     "127.0.0.1",
     "",
     "",
     "",
     {{kOtherModel}},
     "No Riduvuv Urirozi found !",
     {TIMING, SEARCH}},
    {"clean empty address",
     kIdCleanImage,
     nullptr,
     "",
     "",
     "",
     {{kK1}},
     "IP address is empty.",
     {}},
    {"clean image not built",
     kIdCleanImage,
     "127.0.0.1",
     "",
     "",
     "",
     {{kK1}, KST_OK, KST_OK, KST_OK, KST_OK, KST_OK, 0},
     "Make File System Fail!",
     {TIMING, SEARCH, kFoundBox, "Attach 29089", "GetFsInfo 7",
      "MakeWebImage empty <private>/empty"}},

    // Create Web Image: "webimage" in the working directory from the File path
    {"create ok",
     kIdCreateWebImage,
     nullptr,
     "/srv/www",
     "ignored.img",
     "",
     {},
     "Make File System O.K!",
     {"MakeWebImage /srv/www webimage"}},
    {"create fails",
     kIdCreateWebImage,
     nullptr,
     "/srv/www",
     "",
     "",
     {{}, 1, 1, 1, 1, 1, 0},
     "Make File System Fail!",
     {"MakeWebImage /srv/www webimage"}},
    {"create refuses an empty directory",
     kIdCreateWebImage,
     nullptr,
     "",
     "",
     "",
     {},
     "Make File System Fail!",
     {}},
};

// Status texts for each upload result, in both flows.
struct ResultCase {
    // The value the scripted upload returns and the status text it must produce.
    int32_t result;
    const char* status;
};
// Each listed negative code has its own text, while -8, -10, -11, 0 and 2 all share one text.
const ResultCase kResults[] = {
    {-1, "Fatal error!"},       {-2, "Timeout!"},           {-3, "Socket fail!"},
    {-4, "User break!"},        {-5, "Invalid parameter!"}, {-6, "Open file failed!"},
    {-7, "File length error!"}, {-9, "File format error!"}, {-12, "Please call kst_Login first!"},
    {-8, "Upgrage fail !"},     {-10, "Upgrage fail !"},    {-11, "Upgrage fail !"},
    {0, "Upgrage fail !"},      {2, "Upgrage fail !"},
};

// Put into the status box before each press; a row whose expected status is null must end with
// this text still there.
constexpr const char* kUserStatus = "typed by the user";

// Sets the fields as the user would, presses the button and waits for the flow.
struct FlowRun {
    QStringList calls;
    QString status;
    bool finished = false;
};

// Fills the fields the way a user would; a null address skips the IP edit, so whatever it held
// from an earlier press stays.
FlowRun Press(CROVIZIDlg& dialog, int button, const char* address, const char* filePath,
              const char* file, const char* password) {
    FlowRun run;
    if (address) {
        auto* edit = qobject_cast<IpAddressEdit*>(dialog.control(kIdIpAddress));
        edit->setFocus();
        // The address is typed key by key into the focused IP edit, not set as text.
        gui_test::TypeIntoFocus(QString::fromLatin1(address));
    }
    qobject_cast<QLineEdit*>(dialog.control(kIdFilePath))->setText(QString::fromUtf8(filePath));
    // File and password are typed with key clicks, while the path is set directly.
    QTest::keyClicks(dialog.control(kIdFile), QString::fromUtf8(file));
    QTest::keyClicks(dialog.control(kIdPassword), QString::fromUtf8(password));
    qobject_cast<QPlainTextEdit*>(dialog.control(kIdStatus))
        ->setPlainText(QLatin1String(kUserStatus));

    // The spy exists before the click because the flow can finish inside the click while its boxes
    // run; count()==1 covers that, otherwise it waits up to 10 s.
    QSignalSpy finished(&dialog, &CROVIZIDlg::flowFinished);
    QTest::mouseClick(dialog.control(button), Qt::LeftButton);
    run.finished = finished.count() == 1 || finished.wait(10000);
    // Calls and status are read only after the flow has finished.
    run.calls = gui_test::CallLog();
    run.status = dialog.statusText();
    return run;
}

// Every text a widget's tooltip takes, in order, as it changes.
class TooltipRecorder : public QObject {
public:
    // Watches the widget through an event filter and records its tooltip each time a ToolTipChange
    // arrives, so every intermediate text is kept.
    explicit TooltipRecorder(QWidget* widget) : widget_(widget) {
        widget->installEventFilter(this);
    }
    // The filter is removed when the recorder goes out of scope.
    ~TooltipRecorder() override { widget_->removeEventFilter(this); }
    const QStringList& seen() const { return seen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::ToolTipChange)
            seen_ << widget_->toolTip();
        // Returning false lets the event carry on to the widget unchanged.
        return false;
    }

private:
    QWidget* widget_;
    QStringList seen_;
};

// Converts an expected list into a QStringList so QCOMPARE can match it against the call log.
QStringList Lines(const std::vector<const char*>& lines) {
    QStringList out;
    for (const char* l : lines) out << QString::fromLatin1(l);
    return out;
}

}  // namespace

class DialogFlowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir workDir_;
    // The working directory before the tests, put back in cleanupTestCase.
    QString savedDir_;

    // Answers every "found" box and notes it in the call log, with the state
    // the dialog is in meanwhile.
    struct BoxAnswerer {
        // allDisabled and closeRefused start true and are ANDed on every box, so a single box with
        // an enabled control or a close that succeeds makes them false for the whole test.
        CROVIZIDlg* dialog;
        bool allDisabled = true;
        bool closeRefused = true;
        gui_test::ModalPilot pilot{
            [this](QWidget* window) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (!box) {
                    window->close();
                    return;
                }
                // Every button and input is checked while the box is up.
                for (int id : {kIdBrowse, kIdCreateWebImage, kIdUploadImage, kIdCleanImage, kIdExit,
                               kIdFilePath, kIdIpAddress, kIdFile, kIdPassword})
                    allDisabled = allDisabled && !dialog->control(id)->isEnabled();
                dialog->reject();  // Esc or Exit while the flow runs
                // Still visible after reject means the close was refused during the flow.
                closeRefused = closeRefused && dialog->isVisible();
                // The box line goes into the call log between library calls, which is why found
                // boxes appear in place in the expected calls.
                gui_test::CallLog()
                    << QStringLiteral("Box %1: %2").arg(box->windowTitle(), box->text());
                box->button(QMessageBox::Ok)->click();
            }};
    };

private slots:
    void initTestCase() {
        QVERIFY(workDir_.isValid());
        // Kept so cleanupTestCase can return to it after the tests ran in the temporary directory.
        savedDir_ = QDir::currentPath();
        // The flows write and remove images in the working directory.
        QVERIFY(QDir::setCurrent(workDir_.path()));
    }
    void cleanupTestCase() { QDir::setCurrent(savedDir_); }

    void flow_data() {
        QTest::addColumn<int>("row");
        // The table index is the only column; each row takes its name from the table.
        for (size_t i = 0; i < std::size(kFlows); ++i)
            QTest::newRow(kFlows[i].name) << static_cast<int>(i);
    }
    void flow() {
        QFETCH(int, row);
        const FlowCase& c = kFlows[row];
        // The script is set before the dialog is built so the flow sees this row's results.
        gui_test::SetScript(c.script);
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        // Built after the dialog is shown, so its pilot handles the boxes this press raises.
        BoxAnswerer answerer{&dialog};

        const FlowRun run = Press(dialog, c.button, c.address, c.filePath, c.file, c.password);
        QVERIFY(run.finished);
        QCOMPARE(run.calls, Lines(c.calls));
        // A null expected status means the seeded user text must survive.
        QCOMPARE(run.status, QString::fromLatin1(c.status ? c.status : kUserStatus));
        if (c.status) {
            // Shown from its start; a message wider than the box is whole in the tooltip.
            auto* box = qobject_cast<QPlainTextEdit*>(dialog.control(kIdStatus));
            // Cursor position 0 shows the message from its start.
            QCOMPARE(box->textCursor().position(), 0);
            // Wrapped into the box's lines, the whole message is in sight.
            const qreal lines = box->document()->size().height();
            QVERIFY2(lines * box->fontMetrics().lineSpacing() <= box->viewport()->height(),
                     qPrintable(QStringLiteral("%1 lines of \"%2\" in a box %3 pixels high")
                                    .arg(lines)
                                    .arg(run.status)
                                    .arg(box->viewport()->height())));
            // The tooltip holds the whole status even when it is wider than the box.
            QCOMPARE(box->toolTip(), run.status);
        } else if (c.calls.size() > 0 &&
                   QString::fromLatin1(c.calls.back()).startsWith("UpdateFs")) {
            // The module was named before the login, in the tooltip alone.
            auto* box = qobject_cast<QPlainTextEdit*>(dialog.control(kIdStatus));
            // Rows with a null status that reached UpdateFs leave the login message in the
            // tooltip.
            QCOMPARE(box->toolTip(),
                     QStringLiteral(
                         "Logging in to model 29089, MAC 00:00:00:00:00:00, address 127.0.0.1"));
        }
        // While a box was up the window took no input and could not be closed.
        QVERIFY(answerer.allDisabled);
        // No box ever let the dialog close.
        QVERIFY(answerer.closeRefused);
        QVERIFY(dialog.isVisible());
        // Afterwards everything answers again.
        QVERIFY(!dialog.isBusy());
        // After the flow the controls are enabled again.
        QVERIFY(dialog.control(kIdUploadImage)->isEnabled());
        QVERIFY(dialog.control(kIdIpAddress)->isEnabled());
        // The busy cursor is gone once the flow ends.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // No cleaning image is left behind, here or in its private directory.
        QVERIFY(!QFile::exists(QStringLiteral("empty")));
        for (const QString& image : gui_test::PrivateImages()) {
            QVERIFY(!QFile::exists(image));
            QVERIFY(!QFileInfo::exists(QFileInfo(image).path()));
        }
    }

    // While the upload runs the status box follows it: the module, each new
    // percent of the bytes sent, the wait for the module; the result last.
    void uploadShowsProgress() {
        // Each progress entry is a phase, the amount done and the total; 505 of 1000 floors to 50%
        // again and 1500 of 3000 ms leaves 1.5 s, shown as 2 s again, so neither adds a tooltip.
        Script script;
        script.models = {kK1};
        script.progress = {
            {KST_PROGRESS_SENDING, 0, 1000},    {KST_PROGRESS_SENDING, 500, 1000},
            {KST_PROGRESS_SENDING, 505, 1000},  // the same percent: not redrawn
            {KST_PROGRESS_SENDING, 1000, 1000}, {KST_PROGRESS_WAITING, 0, 3000},
            {KST_PROGRESS_WAITING, 1000, 3000}, {KST_PROGRESS_WAITING, 1500, 3000},
        };
        gui_test::SetScript(script);
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        BoxAnswerer answerer{&dialog};
        TooltipRecorder recorder(dialog.control(kIdStatus));
        const FlowRun run = Press(dialog, kIdUploadImage, "127.0.0.1", "/srv/www", "", "pw");
        QVERIFY(run.finished);
        QCOMPARE(run.status, QStringLiteral("Upload OK!"));
        // The module is named first, then each new percent and second, and the result last.
        QCOMPARE(recorder.seen(),
                 QStringList({
                     "Logging in to model 29089, MAC 00:00:00:00:00:00, address 127.0.0.1",
                     "Sending 0% (0 of 1000 bytes)",
                     "Sending 50% (500 of 1000 bytes)",
                     "Sending 100% (1000 of 1000 bytes)",
                     "Waiting for the module to store the image, 3 s left",
                     "Waiting for the module to store the image, 2 s left",
                     "Upload OK!",
                 }));
    }
    // A clean that succeeds writes no message: once its progress is over the
    // box shows again what it showed before the press.
    void cleanProgressLeavesTheEarlierStatus() {
        Script script;
        script.models = {kK1};
        // Two sending steps of a 256-byte image, the second at 100%.
        script.progress = {{KST_PROGRESS_SENDING, 0, 256}, {KST_PROGRESS_SENDING, 256, 256}};
        gui_test::SetScript(script);
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        BoxAnswerer answerer{&dialog};
        qobject_cast<QPlainTextEdit*>(dialog.control(kIdStatus))
            ->setPlainText(QLatin1String(kUserStatus));
        TooltipRecorder recorder(dialog.control(kIdStatus));
        const FlowRun run = Press(dialog, kIdCleanImage, "127.0.0.1", "", "", "pw");
        QVERIFY(run.finished);
        // Only the final step is checked; the earlier tooltips are not compared.
        QVERIFY(recorder.seen().contains(QStringLiteral("Sending 100% (256 of 256 bytes)")));
        // Once the clean succeeds the box shows the seeded user text again.
        QCOMPARE(run.status, QString::fromLatin1(kUserStatus));
    }

    // Each result is tried with both the upload and the clean button, in rows named like "upload
    // -1" and "clean -1".
    void uploadResult_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        for (const ResultCase& r : kResults) {
            QTest::addRow("upload %d", r.result)
                << kIdUploadImage << r.result << QString::fromLatin1(r.status);
            QTest::addRow("clean %d", r.result)
                << kIdCleanImage << r.result << QString::fromLatin1(r.status);
        }
    }
    void uploadResult() {
        QFETCH(int, button);
        QFETCH(int, result);
        QFETCH(QString, status);
        Script script;
        script.models = {kK1};
        // The value the scripted UpdateFs returns.
        script.update = result;
        gui_test::SetScript(script);
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        BoxAnswerer answerer{&dialog};
        const FlowRun run = Press(dialog, button, "10.0.0.5", "/srv/www", "", "pw");
        QVERIFY(run.finished);
        // The first word of the last call is UpdateFs, so every result is produced by the upload
        // step itself.
        QCOMPARE(run.calls.last().section(QLatin1Char(' '), 0, 0), QStringLiteral("UpdateFs"));
        QCOMPARE(run.status, status);
        // No cleaning image is left behind, even after a failed upload.
        QVERIFY(!QFile::exists(QStringLiteral("empty")));
    }

    // The dialog destroyed from outside while a flow blocks in the search:
    // the flow runs to its end without showing its box, nothing hangs.
    void destroyedDuringFlow() {
        Script script;
        script.models = {kK1};
        // The search is held for 200 ms so the dialog is deleted while the flow is still inside
        // it.
        script.searchDelayMs = 200;
        gui_test::SetScript(script);
        auto* dialog = new CROVIZIDlg(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(dialog));
        auto* address = qobject_cast<IpAddressEdit*>(dialog->control(kIdIpAddress));
        address->setFocus();
        gui_test::TypeIntoFocus(QStringLiteral("127.0.0.1"));
        qobject_cast<QLineEdit*>(dialog->control(kIdFilePath))->setText(QStringLiteral("/srv"));
        QTest::mouseClick(dialog->control(kIdUploadImage), Qt::LeftButton);
        // Busy right after the click means the flow is still running when the delete happens.
        QVERIFY(dialog->isBusy());
        delete dialog;
        // No box line appears, so no box was shown, yet the flow still ran through UpdateFs with
        // the empty password and "/srv/webimage".
        QCOMPARE(gui_test::CallLog(), Lines({TIMING, SEARCH, "Attach 29089", "GetFsInfo 7",
                                             "Login 7 ", "UpdateFs 7 /srv/webimage"}));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(QApplication::overrideCursor(), nullptr);  // the busy cursor went with it
    }

    // Each press searches afresh: a press that finds nothing after one that
    // found a module stops at "not found" without attaching anything.
    void searchStateCarriesOver() {
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        BoxAnswerer answerer{&dialog};
        Script first;
        first.models = {kK1b};
        gui_test::SetScript(first);
        QCOMPARE(Press(dialog, kIdUploadImage, "127.0.0.1", "/srv/www", "", "").status,
                 QStringLiteral("Upload OK!"));
        gui_test::SetScript(Script{});
        // A null address keeps what the first press typed; an empty script reports no models, so
        // the flow stops after the search.
        const FlowRun second = Press(dialog, kIdUploadImage, nullptr, "/srv/www", "", "");
        QCOMPARE(second.calls, Lines({TIMING, SEARCH}));
        QCOMPARE(second.status, QStringLiteral("No Riduvuv Urirozi found !"));
    }

    // The packer may take a trailing '/' off the directory; the dialog keeps
    // that for the next upload while the edit still shows what was typed.
    void createKeepsTrimmedDirectory() {
        // A designated initializer sets only the model list, leaving the other script fields at
        // their defaults.
        gui_test::SetScript(Script{.models = {kK1}});
        CROVIZIDlg dialog(nullptr, gui_test::ScriptedCalls());
        QVERIFY(gui_test::ShowActive(&dialog));
        BoxAnswerer answerer{&dialog};
        const FlowRun made = Press(dialog, kIdCreateWebImage, nullptr, "/srv/www/", "", "");
        // The packer receives the path exactly as typed, trailing slash included.
        QCOMPARE(made.calls, Lines({"MakeWebImage /srv/www/ webimage"}));
        // The dialog's stored path drops the trailing slash while the edit keeps showing it.
        QCOMPARE(dialog.filePath(), QStringLiteral("/srv/www"));
        QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(kIdFilePath))->text(),
                 QStringLiteral("/srv/www/"));

        gui_test::SetScript(Script{.models = {kK1}});
        // The spy is attached before the click so a flow that ends during the click is still
        // counted.
        QSignalSpy finished(&dialog, &CROVIZIDlg::flowFinished);
        auto* address = qobject_cast<IpAddressEdit*>(dialog.control(kIdIpAddress));
        address->setFocus();
        gui_test::TypeIntoFocus(QStringLiteral("127.0.0.1"));
        QTest::mouseClick(dialog.control(kIdUploadImage), Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        // The upload uses the stored path without its slash, so the image is "/srv/www/webimage"
        // with no double slash.
        QCOMPARE(gui_test::CallLog().last(), QStringLiteral("UpdateFs 7 /srv/www/webimage"));
    }
};

// The class uses Q_OBJECT inside this .cpp file, so the generated .moc is included straight after
// it.
GUI_TEST_CLASS(DialogFlowsTest);
#include "dialog_flows_test.moc"
