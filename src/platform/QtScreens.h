#pragma once
#include <QImage>
#include <QRect>
#include <vector>

#include "Screen.h"

class QScreen;

namespace platform {

// What Qt's screens say of themselves, for the sessions that go by them.

// The screen's rectangle in device pixels: Qt keeps its top-left corner at its
// device position and divides only the size by the ratio.
QRect QtDeviceGeometry(const QScreen* s);

// Qt's screens as monitors.
std::vector<Monitor> QtMonitors();

// Qt's screens with their ratios, each at the size of the monitor of `exact` that
// starts where it does, where the session knows those sizes better than Qt.
std::vector<ScreenScale> QtScales(const std::vector<Monitor>& exact);

// `out`, of `area`'s size, filled with what Qt's screens show under `area`, black
// where none does.
QImage GrabThroughQt(const QRect& area, QImage out);

}  // namespace platform
