#pragma once
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <vector>

#include "ui/Screen.h"

// The screen rectangle between two overlay points (either order): the pixel under
// the smaller corner is in, the larger corner's row and column are out. In 64 bits,
// since the sides of two 32-bit points need 33.
struct CaptureRect {
    int64_t left, top, width, height;
};
CaptureRect CaptureRectOf(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const QPoint& desktopOrigin);

// Where a window goes when it is shown on several monitors: onto the monitor that
// `focused` (the last focused window) overlaps most, if it is not there already, at
// the same offset from that monitor's top-left corner, pulled back where its right
// or bottom edge would pass that monitor's edge.
QPoint PlaceOnMonitor(const QRect& window, const QRect& focused, const std::vector<ui::Monitor>& monitors);

// Grabs the rectangle between the two points (overlay client coordinates, either
// order) into the editor and shows it.
void CaptureArea(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
