#include "gui_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/net.h"

namespace gui_test {

// ---- registry ----

std::vector<TestClass>& Registry() {
    // A function-local static is built on first use, so classes registered during static
    // initialisation in other files do not depend on the order in which files are initialised.
    static std::vector<TestClass> registry;
    return registry;
}

// ---- pilot ----

ModalPilot::ModalPilot(Handler handler) : handler_(std::move(handler)), timer_(new QTimer) {
    // A modal `exec()` blocks the test code, but its nested event loop still fires this timer, so
    // polling is how a test answers windows it has opened.
    timer_->setInterval(10);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Poll(); });
    timer_->start();
}

ModalPilot::~ModalPilot() = default;

// Active popups are checked before modal widgets, and a window that is not yet visible is left for
// a later poll.
void ModalPilot::Poll() {
    QWidget* window = QApplication::activePopupWidget();
    if (!window) window = QApplication::activeModalWidget();
    if (!window || !window->isVisible()) return;
    ++handled_;
    handler_(window);  // closes it, so the next poll sees the next window
}

// ---- scripted library ----

namespace {

// Serialises appends to `CallLog` and the replacement of `gScript` in `SetScript`.
std::mutex gMutex;
Script gScript;

void Log(const QString& line) {
    std::lock_guard lock(gMutex);
    CallLog() << line;
}

void ScriptedSetSearchTiming(int32_t timeoutMs, int32_t retries) {
    Log(QStringLiteral("SetSearchTiming %1 %2").arg(timeoutMs).arg(retries));
}

// Sleeps `searchDelayMs` first, then returns the scripted search error if one is set. Otherwise it
// reports one record per scripted model, using the searched address as both the device and source
// address, and stops early if the callback returns 0. A successful search always ends with a null
// record.
int32_t ScriptedEnumSearch(uint32_t ip, kst_SearchCallbackEx callback, void* context) {
    Log(QStringLiteral("EnumSearch %1").arg(QString::fromStdString(ff::net::FormatIpv4(ip))));
    if (gScript.searchDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(gScript.searchDelayMs));
    if (gScript.search != KST_OK) return gScript.search;
    for (uint16_t model : gScript.models) {
        DeviceRecord record{};
        record.modelId = model;
        record.ipAddress = ip;
        record.sourceAddress = ip;
        if (callback(context, &record) == 0) break;
    }
    callback(context, nullptr);  // end of the round
    return KST_OK;
}

// On success the slot is `kScriptedSlot`; on any scripted failure the slot is -2 and the scripted
// code is returned.
int32_t ScriptedAttach(const DeviceRecord* record, int32_t* slotOut) {
    Log(QStringLiteral("Attach %1").arg(record->modelId));
    *slotOut = gScript.attach == KST_OK ? kScriptedSlot : -2;
    return gScript.attach;
}

int32_t ScriptedGetFsInfo(int32_t slot, uint8_t*) {
    Log(QStringLiteral("GetFsInfo %1").arg(slot));
    return gScript.fsInfo;
}

int32_t ScriptedLogin(int32_t slot, const char* password) {
    Log(QStringLiteral("Login %1 %2").arg(slot).arg(QString::fromUtf8(password)));
    return gScript.login;
}

int32_t ScriptedSetDeviceTiming(int32_t slot, int32_t timeoutMs, int32_t retries) {
    Log(QStringLiteral("SetDeviceTiming %1 %2 %3").arg(slot).arg(timeoutMs).arg(retries));
    return KST_OK;
}

// The cleaning image's private directory has a new name each time.
QString Private(const std::string& path) {
    QString text = QString::fromStdString(path);
    const qsizetype at = text.indexOf(QStringLiteral("folioforge-clean-"));
    if (at < 0) return text;
    PrivateImages() << text;
    return QStringLiteral("<private>") + text.mid(text.lastIndexOf(QLatin1Char('/')));
}

// The callback the session registered for the scripted slot, if any.
kst_ProgressCallback gProgress = nullptr;
void* gProgressContext = nullptr;

// Not logged: the calls a test compares are the ones that reach a module.
int32_t ScriptedSetProgress(int32_t, kst_ProgressCallback callback, void* context) {
    gProgress = callback;
    gProgressContext = context;
    return KST_OK;
}

// Logs whether the image file exists at the moment of the call. If a progress callback was
// registered, it then feeds it each scripted step in order before returning the scripted result.
int32_t ScriptedUpdateFs(int32_t slot, const char* imageFile) {
    // The cleaning image must exist while it is uploaded.
    const bool exists = QFile::exists(QString::fromUtf8(imageFile));
    Log(QStringLiteral("UpdateFs %1 %2%3")
            .arg(slot)
            .arg(Private(imageFile))
            .arg(exists ? QStringLiteral(" (exists)") : QString()));
    if (gProgress)
        for (const ProgressStep& step : gScript.progress)
            gProgress(gProgressContext, step.phase, step.done, step.total);
    return gScript.update;
}

// Logs the directory as the caller passed it, then drops one trailing '/' through the reference
// parameter. Unless `make` is 1 it returns that value without writing a file. Otherwise it writes
// a small placeholder image, or returns 0 if the file cannot be opened.
int ScriptedMakeWebImage(std::string& directory, const std::string& imageName,
                         const ff::webimage::MessageSink&) {
    Log(QStringLiteral("MakeWebImage %1 %2")
            .arg(QString::fromStdString(directory), Private(imageName)));
    if (!directory.empty() && directory.back() == '/') directory.pop_back();
    if (gScript.make != 1) return gScript.make;
    QFile out(QString::fromStdString(imageName));
    if (!out.open(QIODevice::WriteOnly)) return 0;
    out.write("scripted image");
    return 1;
}

// The dialog's address control holds only digits and dots, so no name is
// ever looked up; every scripted module is on this host's link.
std::vector<uint32_t> ScriptedResolveHost(const std::string&) { return {}; }
bool ScriptedOnHostSubnet(uint32_t) { return true; }

}  // namespace

void SetScript(const Script& script) {
    std::lock_guard lock(gMutex);
    gScript = script;
    CallLog().clear();
    PrivateImages().clear();
}

QStringList& PrivateImages() {
    static QStringList images;
    return images;
}

QStringList& CallLog() {
    static QStringList log;
    return log;
}

// Built once on first use and shared by every dialog in the process; the entries follow the field
// order of `DeviceCalls`.
const ff::session::DeviceCalls& ScriptedCalls() {
    static const ff::session::DeviceCalls calls{
        &ScriptedSetSearchTiming,
        &ScriptedEnumSearch,
        &ScriptedAttach,
        &ScriptedGetFsInfo,
        &ScriptedLogin,
        &ScriptedSetDeviceTiming,
        &ScriptedUpdateFs,
        &ScriptedMakeWebImage,
        &ScriptedResolveHost,
        &ScriptedOnHostSubnet,
        nullptr,
        &ScriptedSetProgress,
    };
    return calls;
}

// Re-reads the focus widget before each key, so keys follow focus when a control moves it between
// its own fields. '\b' is sent as Backspace, and typing stops if nothing has focus.
void TypeIntoFocus(const QString& keys) {
    for (const QChar c : keys) {
        QWidget* target = QApplication::focusWidget();
        if (!target) return;
        if (c == QLatin1Char('\b'))
            QTest::keyClick(target, Qt::Key_Backspace);
        else
            QTest::keyClick(target, c.toLatin1());
    }
}

// Returns false if the window does not become active within QTest's default wait.
bool ShowActive(QWidget* window) {
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

}  // namespace gui_test
