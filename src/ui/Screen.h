#pragma once
#include <QImage>
#include <QRect>
#include <vector>

namespace ui {

// The smallest rectangle enclosing all monitors, in device pixels of the screen.
QRect VirtualDesktop();
QRect EnclosingRect(const std::vector<QRect>& monitors);

// The pixels of the screen under `area` (device pixels, screen coordinates).
QImage GrabScreen(const QRect& area);

// Whether a compositing manager can blend translucent windows on the display.
bool CompositorRunning();

}  // namespace ui
