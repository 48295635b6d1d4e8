#include "QuietTime.h"

#include <algorithm>

namespace platform {

using std::chrono::milliseconds;

void WaitUntilQuiet(const std::function<RestClock::time_point()>& now,
                    const std::function<bool(milliseconds)>& drawn, milliseconds quiet,
                    milliseconds longest, const std::function<void()>& read) {
    const auto start = now();
    const auto bound = start + longest;
    auto lastDrawn = start;
    // Whether drawing may have been reported since the last read. A read holds the
    // screen of its moment; drawing after it is reported by the end of the quiet
    // time at the latest. A report that comes in while it runs may be of drawing
    // before it, but counts.
    bool stale = true;
    // Reports already on their way are of drawing before the first read.
    if (read && drawn(milliseconds(0))) lastDrawn = now();
    for (;;) {
        const auto t = now();
        if (t >= bound) {
            // Drawing goes on: read once more after what has been drawn until now.
            if (read && !stale) stale = drawn(milliseconds(0));
            break;
        }
        const auto quietEnd = lastDrawn + quiet;
        if (t < quietEnd) {
            if (read && stale) {
                read();
                stale = false;
                continue;
            }
            if (drawn(std::chrono::ceil<milliseconds>(std::min(quietEnd, bound) - t))) {
                lastDrawn = now();
                stale = true;
            }
            continue;
        }
        // A report on its way when the quiet time ran out still counts.
        if (!drawn(milliseconds(0))) break;
        lastDrawn = now();
        stale = true;
    }
    if (read && stale) read();
}

}  // namespace platform
