#include "QuietTime.h"

#include <algorithm>

namespace platform {

using std::chrono::milliseconds;

RepaintEnd WaitUntilRepainted(UncoveredPlace& place, const std::function<RepaintClock::time_point()>& now,
                              const std::function<void(milliseconds)>& receive, milliseconds longest,
                              const std::function<void()>& read) {
    const auto bound = now() + longest;
    bool unread = static_cast<bool>(read);
    bool atBound = false;
    // A read holds the screen of its moment; drawing reported after it starts may be
    // later than the read, and has it read again.
    auto readNow = [&] {
        receive(milliseconds(0));  // what was drawn before the read is in it
        place.TakeFresh();
        read();
        unread = false;
    };
    for (;;) {
        const auto t = now();
        const auto done = place.DoneAt();
        if (done && *done <= t) break;
        if (t >= bound) {
            atBound = true;
            break;
        }
        if (read && place.Settling(t) && (unread || place.TakeFresh())) {
            readNow();
            continue;
        }
        const auto until = done ? std::min(*done, bound) : bound;
        receive(std::chrono::ceil<milliseconds>(until - t));
    }
    if (read && unread) {
        read();  // all there is
        return atBound ? RepaintEnd::Bound : place.End();
    }
    receive(milliseconds(0));  // a report on its way when the wait ended still counts
    if (read && place.TakeFresh()) readNow();
    return atBound ? RepaintEnd::Bound : place.End();
}

}  // namespace platform
