#include "GrabWait.h"

namespace platform::wayland {

GrabWait::GrabWait(std::chrono::milliseconds bound) {
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, &loop_, [this] {
        woken_ = true;
        loop_.quit();
    });
    deadline_.start(bound);
}

void GrabWait::Wake() {
    woken_ = true;
    loop_.quit();
}

GrabWait::Outcome GrabWait::Until(const std::function<bool()>& done) {
    for (;;) {
        if (done()) return Done;
        if (!deadline_.isActive()) return TimedOut;
        woken_ = false;
        loop_.exec(QEventLoop::ExcludeUserInputEvents);
        // Left by no one of ours: the application's loop is ending, and with it
        // every loop inside it.
        if (!woken_) return done() ? Done : Ending;
    }
}

}  // namespace platform::wayland
