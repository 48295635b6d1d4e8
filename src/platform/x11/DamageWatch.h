#pragma once
#include <QRect>
#include <functional>

namespace platform::x11 {

// Returns once what repaints the place of a window of ours that went last has done
// so (WatchWhatPopupUncovers, WatchWhatWindowUncovers), after our own visible
// windows have repainted what they show, at the latest after LongestMs; reading the
// screen meanwhile: `read` runs as soon as every repainter has drawn or is done
// with, and again whenever drawing in `area` was reported since it last ran, so
// that the wait and the read overlap; when this returns, what `read` read last is
// what the screen shows at rest. It runs at least once; at once when nothing of
// ours went, or without an X display. Used before reading the screen back.
void WaitForScreenAtRest(const QRect& area, const std::function<void()>& read);

}  // namespace platform::x11
