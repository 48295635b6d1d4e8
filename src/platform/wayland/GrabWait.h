#pragma once
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace platform::wayland {

// The wait for the compositor's pictures, in the program's own loop: the program
// goes on answering meanwhile, and what is asked meanwhile finds it busy taking a
// screenshot (base::Busy::Capturing, which the grab holds) and is refused, not
// carried out later. The user's input waits until the grab is over.
class GrabWait {
public:
    explicit GrabWait(std::chrono::milliseconds bound);
    GrabWait(const GrabWait&) = delete;
    GrabWait& operator=(const GrabWait&) = delete;

    enum Outcome { Done, TimedOut, Ending };
    // Runs the loop until `done` holds (looked at on each Wake), the bound has
    // passed, or the program is asked to end.
    Outcome Until(const std::function<bool()>& done);
    // Something the wait depends on changed: `done` is looked at again.
    void Wake();

private:
    QEventLoop loop_;
    QTimer deadline_;
    bool woken_ = false;
};

}  // namespace platform::wayland
