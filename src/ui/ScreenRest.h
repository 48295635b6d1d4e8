#pragma once
#include <chrono>
#include <functional>

namespace ui {

// Returns once nothing has been drawn on the X screen for QuietMs, after our own
// visible windows have repainted what they show and the owners of the windows that
// a popup of ours uncovered have answered (WatchWhatPopupUncovers); each of the two
// waits ends at the latest after LongestMs. Without an X display it returns at
// once. Used before reading the screen back, so that what other programs repaint
// after a window of ours went away is there.
void WaitForScreenAtRest();
// The same, reading the screen meanwhile: `read` runs as soon as the quiet time
// has begun and again whenever drawing was reported since it last ran, so that the
// wait and the read overlap; when this returns, what `read` read last is what the
// screen shows at rest. It runs at least once.
void WaitForScreenAtRest(const std::function<void()>& read);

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

}  // namespace ui
