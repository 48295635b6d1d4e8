#pragma once

namespace base {

// What keeps the user-interface thread from taking on anything else: an upload
// blocks it; a modal box runs a loop of its own in which only the box takes input;
// the desktop's screenshot is waited for in a loop that takes no input.
enum class Busy { No, Sending, ErrorBox, Dialog, Capturing, Ending };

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

// What the user-interface thread is busy with now; from any thread.
Busy BusyNow();

}  // namespace base
