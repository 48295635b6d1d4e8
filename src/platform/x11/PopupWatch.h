#pragma once

class QWidget;

namespace platform::x11 {

// Without a compositor the windows a popup of ours covered get their pictures back
// only when their owners repaint, some of them slowly, and until then the server
// shows their background there. From each showing of `popup` on, watches what lies
// under it, so that the first WaitForScreenAtRest after it went also waits until
// the owners of the windows it uncovered have answered. Nothing on other platforms
// or with a compositor.
void WatchWhatPopupUncovers(QWidget* popup);

// The part of WaitForScreenAtRest for that: returns once the owners of the windows
// that the popup which went last uncovered have answered, at the latest after
// LongestMs; at once when no popup of ours went since it last showed or its place
// was waited for already.
void WaitForUncoveredRepaint();

}  // namespace platform::x11
