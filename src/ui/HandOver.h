#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "base/Busy.h"

namespace ui {

struct HandedOver {
    enum Outcome { Done, Refused, Failed } outcome;
    base::Busy busy =
        base::Busy::No;   // Refused: what it was busy with; No when it did not get to it in time
    std::string message;  // Failed: the failure's, which the error box shows too
};

// From another thread: has the user-interface thread run `handler`, if it is free,
// and waits for the outcome. A handler not taken up within `patience`, or by a busy
// thread, is dropped for good: it never runs later.
HandedOver RunWhenFree(std::function<void()> handler, std::chrono::milliseconds patience);

}  // namespace ui
