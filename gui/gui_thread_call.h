#pragma once
// Runs a function on the GUI thread from a worker thread and waits for it,
// without the deadlock a blocking queued call risks when the receiver goes
// away first: the wait also ends when the posted call is discarded unrun.
#include <QObject>
#include <functional>
#include <mutex>

namespace ff::gui {

class GuiThreadCaller {
public:
    explicit GuiThreadCaller(QObject* context) : context_(context) {}
    GuiThreadCaller(const GuiThreadCaller&) = delete;
    GuiThreadCaller& operator=(const GuiThreadCaller&) = delete;

    // Worker side: returns once `call` has run on the context's thread, or at
    // once when the caller has been closed.
    void CallAndWait(std::function<void()> call);
    // GUI side, before the context is destroyed: refuses further calls and
    // releases a worker waiting for one that has not run yet.
    void Close();

private:
    QObject* context_;
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace ff::gui
