#pragma once
#include <QMargins>
#include <QWindow>
#include <optional>

namespace ui {

// The frame the window manager puts around a top-level window, in device pixels.
// Asking up front lets a window know its outer size before it was ever framed on
// the screen (_NET_REQUEST_FRAME_EXTENTS); the answer is the window's
// _NET_FRAME_EXTENTS. Without X or a window manager that answers: nothing known.
void RequestFrameExtents(WId window);
std::optional<QMargins> FrameExtents(WId window);

}  // namespace ui
