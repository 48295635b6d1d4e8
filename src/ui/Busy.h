#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace ui {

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

struct HandedOver {
    enum Outcome { Done, Refused, Failed } outcome;
    Busy busy = Busy::No;  // Refused: what it was busy with; No when it did not get to it in time
    std::string message;   // Failed: the failure's, which the error box shows too
};

// From another thread: has the user-interface thread run `handler`, if it is free,
// and waits for the outcome. A handler not taken up within `patience`, or by a busy
// thread, is dropped for good: it never runs later.
HandedOver RunWhenFree(std::function<void()> handler, std::chrono::milliseconds patience);

}  // namespace ui
