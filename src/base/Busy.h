#pragma once

#include <functional>

class QObject;

namespace base {

// What keeps the user-interface thread from taking on anything else: an upload
// blocks it; a modal box runs a loop of its own in which only the box takes input;
// the desktop's screenshot is waited for in a loop that takes no input; the
// selection overlay shows the screen as it was when the selection started, and a
// second selection would take the screen again with the overlay on it.
enum class Busy { No, Sending, ErrorBox, Dialog, Capturing, Selecting, Ending };

// The user-interface thread is busy with `what` while this lives. Scopes nest;
// the innermost counts.
class BusyWith {
public:
    explicit BusyWith(Busy what);
    ~BusyWith();
    BusyWith(const BusyWith&) = delete;
    BusyWith& operator=(const BusyWith&) = delete;

private:
    Busy outer_;
};

// The selection overlay is up: between handlers too, from Set(true) until Set(false)
// or until this goes, the thread is busy Selecting wherever no BusyWith is open.
class OverlayUp {
public:
    OverlayUp() = default;
    ~OverlayUp();
    OverlayUp(const OverlayUp&) = delete;
    OverlayUp& operator=(const OverlayUp&) = delete;
    void Set(bool up);
};

// What the user-interface thread is busy with now; from any thread.
Busy BusyNow();

// Runs `changed` on the user-interface thread after each change of BusyNow() made
// there, for as long as `context` lives.
void WhenBusyChanges(QObject* context, std::function<void()> changed);

}  // namespace base
