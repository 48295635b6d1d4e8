#pragma once

class QWindow;

namespace platform::wayland {

// Makes the window's platform window, which Qt never takes for hidden for a frame
// callback that is late. Qt 6 stops drawing a window once the compositor has let
// one wait 100 ms, until one comes; a compositor may send none for a surface it
// does not show, as GNOME does for the window under our own opaque surface, and a
// window that draws nothing never takes the size the compositor gives it next.
void CreateUnhidden(QWindow* window);

}  // namespace platform::wayland
