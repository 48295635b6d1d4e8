#pragma once
#include <chrono>
#include <functional>

namespace platform {

constexpr std::chrono::milliseconds QuietMs{30};
constexpr std::chrono::milliseconds LongestMs{1000};

// The waiting rule on its own. `drawn(t)` waits up to t for a report of drawing
// and says whether one came; with t zero it asks the server for the reports on
// their way. Returns when `quiet` passed without a report, or after `longest`.
// `read`, if given, runs once the quiet time has begun and again before the end
// whenever a report came since it last ran.
using RestClock = std::chrono::steady_clock;
void WaitUntilQuiet(const std::function<RestClock::time_point()>& now,
                    const std::function<bool(std::chrono::milliseconds)>& drawn,
                    std::chrono::milliseconds quiet, std::chrono::milliseconds longest,
                    const std::function<void()>& read = {});

}  // namespace platform
