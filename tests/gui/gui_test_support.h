#pragma once
// Shared pieces of the dialog tests: a registry of test classes, a pilot that
// answers modal windows as a user would, and a scripted stand-in for the
// library calls the dialog's flows make.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/device_calls.h"

class QDialog;
class QTimer;
class QWidget;

namespace ff::gui {
class CROVIZIDlg;
}

namespace gui_test {

// ---- registry: each test class adds itself; main runs one or all ----
using TestFactory = std::function<std::unique_ptr<QObject>()>;
enum class RunWhen { Always, OnlyWhenNamed };
struct TestClass {
    const char* name;
    TestFactory factory;
    RunWhen when;
};
std::vector<TestClass>& Registry();

template <typename T>
struct Registration {
    Registration(const char* name, RunWhen when) {
        Registry().push_back({name, [] { return std::make_unique<T>(); }, when});
    }
};
#define GUI_TEST_CLASS(Class)                                              \
    static const gui_test::Registration<Class> registration##Class(#Class, \
                                                                   gui_test::RunWhen::Always)
// Classes that need more than the offscreen platform (a simulator, say) run
// only when named on the command line.
#define GUI_TEST_CLASS_NAMED_ONLY(Class)                            \
    static const gui_test::Registration<Class> registration##Class( \
        #Class, gui_test::RunWhen::OnlyWhenNamed)

// ---- pilot: handles each modal window or popup menu as it opens ----
// The handler runs on the GUI thread inside the window's own event loop and
// must close the window before it returns (accept, click, trigger).
class ModalPilot {
public:
    using Handler = std::function<void(QWidget* window)>;
    explicit ModalPilot(Handler handler);
    ~ModalPilot();
    ModalPilot(const ModalPilot&) = delete;
    ModalPilot& operator=(const ModalPilot&) = delete;

    int handled() const { return handled_; }

private:
    void Poll();
    Handler handler_;
    std::unique_ptr<QTimer> timer_;
    int handled_ = 0;
};

// ---- scripted library ----
// One report of the transfer that the scripted upload makes, when the
// session registered a progress callback.
struct ProgressStep {
    int32_t phase;  // KST_PROGRESS_
    uint64_t done, total;
};

struct Script {
    std::vector<uint16_t> models;  // modules of these models answer the search
    int32_t search = KST_OK;
    int32_t attach = KST_OK;
    int32_t fsInfo = KST_OK;
    int32_t login = KST_OK;
    int32_t update = KST_OK;
    int make = 1;
    int searchDelayMs = 0;                    // the search blocks this long before reporting
    std::vector<ProgressStep> progress = {};  // reported by the upload, in order
};

// The slot the scripted attach hands out, so tests see it passed on.
inline constexpr int32_t kScriptedSlot = 7;

// Installs `script` and clears the call log.
void SetScript(const Script& script);
// Every scripted call in order, one line each ("Login 7 secret"); modal
// windows that the pilot of a test appends show up in between.
QStringList& CallLog();
// Every path of a cleaning image the flows built in a private directory
// (logged as "<private>/empty").
QStringList& PrivateImages();
const ff::session::DeviceCalls& ScriptedCalls();

// Types text into whichever widget has the keyboard focus, key by key, as
// the user's keyboard would (the focus may move while typing).
void TypeIntoFocus(const QString& keys);
// Shows the dialog and waits until it is the active window.
bool ShowActive(QWidget* window);

}  // namespace gui_test
