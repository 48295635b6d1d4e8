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

// Lets the X server take in what was just unmapped and our own windows repaint
// what it uncovered, so that a grab sees the screen as the user does.
void SettleScreen();

// Whether a compositing manager can blend translucent windows on the display.
bool CompositorRunning();

}  // namespace ui
