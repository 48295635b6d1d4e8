#pragma once
#include <QRect>
#include <functional>

class QWidget;

namespace platform::x11 {

// Without a compositor the windows a popup of ours covered get their pictures back
// only when their owners repaint, some of them slowly, and until then the server
// shows their background there. From each showing of `popup` on, watches what lies
// under it, so that the first WaitForScreenAtRest after it went also waits until
// the owners of the windows it uncovered have answered. Nothing with a compositor.
void WatchWhatPopupUncovers(QWidget* popup);

// With a compositor the place a window of ours leaves shows what lies beneath only
// once the compositor has repainted it. From each hiding of `window` on, watches
// for that, so that the first WaitForScreenAtRest after it went waits for it.
// Nothing without a compositor.
void WatchWhatWindowUncovers(QWidget* window);

// The part of WaitForScreenAtRest for that: when a watched window went last and its
// place was not waited for yet, returns once what repaints the place has done so
// (see platform::UncoveredPlace), at the latest after LongestMs, running `read` for
// `area` meanwhile as WaitUntilRepainted does, and returns true. False, having read
// nothing, when there is nothing to wait for.
bool WaitForUncoveredRepaint(const QRect& area, const std::function<void()>& read);

}  // namespace platform::x11
