/*
 * Reads the screen through the current platform session and does the geometry around it: monitors,
 * scales, and conversion between device and logical coordinates. A conversion finds the screen
 * that holds the point, then scales the offset from that screen's origin, which is the same in
 * both systems. Reading, waiting for rest and keeping the seen picture are handed on to the
 * session, with empty areas and null images dealt with here first.
 */
#include "Screen.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "platform/Session.h"

namespace ui {

namespace {

double DistanceSquared(const QRectF& r, const QPointF& p) {
    // Zero while the point lies between the edges, else the gap to the nearer one: for edges 0 and
    // 100, x = 130 gives 30. The square orders distances as well as the root would.
    const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return dx * dx + dy * dy;
}

// The screen whose rectangle (as `area` gives it) holds the point, else the nearest.
template <typename Area>
const ScreenScale* Holding(const std::vector<ScreenScale>& screens, const QPointF& p, Area area) {
    const ScreenScale* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const ScreenScale& s : screens) {
        const QRectF r = area(s);
        // Right and bottom edges are excluded, so a point on the border of two adjoining screens
        // belongs to the one that begins there.
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) return &s;
        const double d = DistanceSquared(r, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = &s;
        }
    }
    // Null when there are no screens; otherwise it points into `screens` and is good only as long
    // as that list.
    return best;
}

QRectF DeviceArea(const ScreenScale& s) { return QRectF(s.device); }
QRectF LogicalArea(const ScreenScale& s) {
    // Only the size is divided, so gaps can open between logical areas. With a screen 3840 wide at
    // x = 0 and ratio 2, and the next at 3840, logical x = 2500 lies in neither; the first is
    // nearer (580 against 1340) and is used.
    return QRectF(QPointF(s.device.topLeft()), QSizeF(s.device.size()) / s.ratio);
}

QPoint Floor(const QPointF& p) {
    // A plain cast would round towards zero and move points at negative coordinates a pixel: -0.5
    // must become -1, not 0.
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

}  // namespace

std::vector<Monitor> Monitors() { return platform::CurrentSession().screen->Monitors(); }

QRect EnclosingRect(const std::vector<QRect>& monitors) {
    // A null rectangle adds nothing to a union, so the first monitor sets the start, and an empty
    // list gives a null result.
    QRect all;
    for (const QRect& m : monitors) all = all.united(m);
    return all;
}

QRect EnclosingRect(const std::vector<Monitor>& monitors) {
    QRect all;
    for (const Monitor& m : monitors) all = all.united(m.geometry);
    return all;
}

QRect VirtualDesktop() { return EnclosingRect(Monitors()); }

// `monitors` must not be empty, since the last resort is its first element. The result refers into
// that list, so the list must outlive it.
const Monitor& MostOverlapped(const std::vector<Monitor>& monitors, const QRect& r) {
    const Monitor* best = nullptr;
    qint64 bestArea = 0;
    for (const Monitor& m : monitors) {
        const QRect common = m.geometry.intersected(r);
        // Widened to 64 bits before multiplying, so that the area cannot overflow an int.
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        // Strictly greater: of equal overlaps the earlier monitor wins, and one that is not
        // touched is never chosen here.
        if (area > bestArea) {
            bestArea = area;
            best = &m;
        }
    }
    if (best) return *best;
    const auto primary =
        std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    return primary != monitors.end() ? *primary : monitors.front();
}

std::vector<ScreenScale> ScreenScales() { return platform::CurrentSession().screen->Scales(); }

QPointF DeviceToLogical(const QPointF& device, const std::vector<ScreenScale>& screens) {
    const ScreenScale* s = Holding(screens, device, DeviceArea);
    if (!s) return device;
    const QPointF origin(s->device.topLeft());
    // For a screen at (1920, 0) with ratio 1.5, device (3360, 300) becomes (1920 + 1440 / 1.5, 300
    // / 1.5) = (2880, 200).
    return origin + (device - origin) / s->ratio;
}

QPointF LogicalToDevice(const QPointF& logical, const std::vector<ScreenScale>& screens) {
    const ScreenScale* s = Holding(screens, logical, LogicalArea);
    if (!s) return logical;
    const QPointF origin(s->device.topLeft());
    return origin + (logical - origin) * s->ratio;
}

QPoint LogicalPosition(const QPoint& device) {
    return Floor(DeviceToLogical(QPointF(device), ScreenScales()));
}

QPoint DevicePosition(const QPoint& logical) {
    return Floor(LogicalToDevice(QPointF(logical), ScreenScales()));
}

QPoint LocalToDevice(const QPointF& local, double ratio) {
    // Rounds to the nearest pixel, where the position functions above round down, and adds no
    // screen origin: 10.5 at ratio 1.5 is 15.75, so 16.
    return QPoint(static_cast<int>(std::lround(local.x() * ratio)),
                  static_cast<int>(std::lround(local.y() * ratio)));
}

namespace {

QImage Grab(const QRect& area, const base::Darkening* dark, QImage* darkened) {
    return platform::CurrentSession().screen->Read(area, dark, darkened);
}

}  // namespace

QImage GrabScreen(const QRect& area) {
    if (area.isEmpty()) return QImage();
    return Grab(area, nullptr, nullptr);
}

QImage GrabScreen(const QRect& area, const base::Darkening& dark, QImage& darkened) {
    // Cleared before the empty check, so a caller never keeps the dark copy of an earlier read.
    darkened = QImage();
    if (area.isEmpty()) return QImage();
    return Grab(area, &dark, &darkened);
}

void KeepScreenAsSeen(std::unique_ptr<platform::SeenPicture> picture) {
    platform::CurrentSession().seen->Keep(std::move(picture));
}

void KeepScreenAsSeen(QImage pixels, const QPoint& at) {
    // A null image is passed on as a null picture, not wrapped as an empty one.
    KeepScreenAsSeen(pixels.isNull() ? nullptr
                                     : std::make_unique<platform::PixelsAt>(std::move(pixels), at));
}

QSize PictureSizeOf(const QRect& area) { return platform::CurrentSession().seen->CutSize(area); }

QImage TakeScreenAsSeen(const QRect& area) { return platform::CurrentSession().seen->Take(area); }

bool CompositorRunning() { return platform::CurrentSession().screen->Composited(); }

void WaitForScreenAtRest(const QRect& area, const std::function<void()>& read) {
    // Backdrop::Take passes a `read` that refers to its own locals, so it must not be run after
    // this call has returned.
    platform::CurrentSession().screen->WaitForRest(area, read);
}

}  // namespace ui
