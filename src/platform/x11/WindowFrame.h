#pragma once
#include <QMargins>
#include <QWindow>
#include <optional>

namespace platform::x11 {

// The frame the window manager puts around a top-level window, in device pixels.
// Asking up front lets a window know its outer size before it was ever framed on
// the screen (_NET_REQUEST_FRAME_EXTENTS); the answer is the window's
// _NET_FRAME_EXTENTS. Without X or a window manager that answers: nothing known.
//
// Asks and waits for the answer, a bounded time. The answer has to be read
// before the window is first shown: a window manager that lets go of a window
// again may overwrite it with zeros.
std::optional<QMargins> AskFrameExtents(WId window);
// What the window carries now; zeros count as nothing known.
std::optional<QMargins> FrameExtents(WId window);

}  // namespace platform::x11
