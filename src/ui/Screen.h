#pragma once
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/Darkening.h"
#include "platform/Screen.h"
#include "platform/ScreenAsSeen.h"

namespace ui {

using platform::Monitor;
using platform::ScreenScale;

// The monitors as the session reports them now (on X11 RandR's, else the root
// window's size at 0, 0; in a Wayland session each output's place in the
// overlay's desktop pixels; otherwise Qt's screens). Never cached.
std::vector<Monitor> Monitors();

// The smallest rectangle enclosing all monitors, in device pixels of the screen.
QRect VirtualDesktop();
QRect EnclosingRect(const std::vector<QRect>& monitors);
QRect EnclosingRect(const std::vector<Monitor>& monitors);

// The monitor the rectangle overlaps most (the primary one, else the first, when
// it overlaps none); monitors must not be empty.
const Monitor& MostOverlapped(const std::vector<Monitor>& monitors, const QRect& r);

// Qt's screens as they are now.
std::vector<ScreenScale> ScreenScales();

// A screen point from device pixels to Qt's logical coordinates and back, through
// the screen that holds it (or the nearest one).
QPointF DeviceToLogical(const QPointF& device, const std::vector<ScreenScale>& screens);
QPointF LogicalToDevice(const QPointF& logical, const std::vector<ScreenScale>& screens);
// The same for Qt's screens now, rounded down to whole pixels.
QPoint LogicalPosition(const QPoint& device);
QPoint DevicePosition(const QPoint& logical);

// A point inside a window: window-local coordinates only scale. Rounds to the
// nearest device pixel, since Qt gives the device pixel divided by the ratio.
QPoint LocalToDevice(const QPointF& local, double ratio);

// The pixels of the screen under `area` (device pixels, screen coordinates), as the
// session reads them; what lies outside the screen is black; null for an empty area.
// Throws base::Exception "EOutOfResources" when the picture cannot be made.
QImage GrabScreen(const QRect& area);

// GrabScreen that also makes `darkened`, the same pixels darkened, in the same pass.
QImage GrabScreen(const QRect& area, const base::Darkening& dark, QImage& darkened);

// What the screen showed beneath a window that painted a copy of it, or the frozen
// picture its stand-in showed, kept from the moment that window hides until the next
// window hides or it is taken: the user saw exactly this, and the windows it
// uncovered may not have repainted themselves yet (platform::ScreenAsSeen).
void KeepScreenAsSeen(std::unique_ptr<platform::SeenPicture> picture);
// `pixels` with their top-left corner at `at`; a null picture keeps nothing.
void KeepScreenAsSeen(QImage pixels, const QPoint& at);
// The pixels under `area` from what was kept (black where it holds none), or null
// when nothing is kept or `area` is empty. Drops what was kept.
QImage TakeScreenAsSeen(const QRect& area);

// How many pixels the picture of `area` holds: its size, but where a frozen picture
// is kept, that of the outputs' own pixels it covers.
QSize PictureSizeOf(const QRect& area);

// Whether a compositing manager can blend translucent windows on the display.
bool CompositorRunning();

// Returns once what is repainted after a window of ours went away is on the screen
// in `area` (device pixels, screen coordinates), at the latest after a bound; reads
// it meanwhile: `read` runs at least once, and what it read last is what the screen
// shows at rest there.
void WaitForScreenAtRest(const QRect& area, const std::function<void()>& read);

}  // namespace ui
