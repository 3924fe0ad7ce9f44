#include "gui/dialog_entry.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/rovizi_dialog.h"

namespace ff::gui {

namespace {

constexpr int kExitNoDisplay = 2;
constexpr int kExitDialogClosed = 0;

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Without a display the toolkit would abort at start; say so instead. A
// chosen platform plugin (offscreen, for instance) needs no display.
bool CanShowWindows() {
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
           EnvironmentSet("QT_QPA_PLATFORM");
}

QtMessageHandler gPreviousHandler = nullptr;

// A display that is named but cannot be reached (a stale DISPLAY, a server
// that went away) makes the toolkit give up while the application object is
// made; end as for no display at all instead of aborting with a core dump.
void ExitWhenNoPlatform(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (gPreviousHandler) gPreviousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "No display to show the dialog on: %s\n",
                 message.toLocal8Bit().constData());
    std::_Exit(kExitNoDisplay);
}

// The one application object, made here unless the caller has one already.
std::unique_ptr<QApplication> EnsureApplication(int& argc, char** argv) {
    if (QApplication::instance()) return nullptr;
    gPreviousHandler = qInstallMessageHandler(&ExitWhenNoPlatform);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(gPreviousHandler);
    return app;
}

}  // namespace

int RunMainDialog(int& argc, char** argv) {
    if (!CanShowWindows()) {
        std::fputs(
            "No display to show the dialog on: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
            stderr);
        return kExitNoDisplay;
    }
    const auto app = EnsureApplication(argc, argv);
    CROVIZIDlg dialog;
    dialog.exec();
    return kExitDialogClosed;
}

int ShowConsoleModeMessage(int& argc, char** argv) {
    static constexpr char kText[] = "Please running program in console mode.";
    if (!CanShowWindows()) {
        std::fprintf(stderr, "%s\n", kText);
        return kExitNoDisplay;
    }
    const auto app = EnsureApplication(argc, argv);
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromLatin1(kText), QMessageBox::Ok);
    box.exec();
    return kExitDialogClosed;
}

}  // namespace ff::gui
