#pragma once
#include <functional>

namespace platform::x11 {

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

}  // namespace platform::x11
