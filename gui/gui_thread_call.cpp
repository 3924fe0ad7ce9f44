#include "gui/gui_thread_call.h"

#include <QCoreApplication>
#include <QEvent>
#include <condition_variable>
#include <memory>

namespace ff::gui {

namespace {

struct Handshake {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    void Finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return finished; });
    }
};

// Owned by the posted call: finishes the handshake when the call is
// destroyed, whether it ran or was thrown away with its receiver.
struct FinishOnDestroy {
    std::shared_ptr<Handshake> handshake;
    ~FinishOnDestroy() { handshake->Finish(); }
};

}  // namespace

void GuiThreadCaller::CallAndWait(std::function<void()> call) {
    auto handshake = std::make_shared<Handshake>();
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        std::shared_ptr<FinishOnDestroy> finisher(new FinishOnDestroy{handshake});
        QMetaObject::invokeMethod(
            context_, [call = std::move(call), finisher] { call(); }, Qt::QueuedConnection);
    }
    handshake->Wait();
}

void GuiThreadCaller::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    QCoreApplication::removePostedEvents(context_, QEvent::MetaCall);
}

}  // namespace ff::gui
