#include "Screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_image.h>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/Exception.h"
#include "base/PictureMemory.h"
#include "platform/Session.h"
#include "platform/wayland/Layout.h"
#include "platform/wayland/Overlay.h"
#include "platform/x11/Xcb.h"

namespace ui {

namespace {

using platform::x11::Own;
using platform::x11::RootScreen;
using platform::x11::ScreenNumber;

std::vector<Monitor> RandrMonitors(xcb_connection_t* c, xcb_screen_t* root) {
    std::vector<Monitor> monitors;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return monitors;
    auto version = Own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5)) return monitors;
    auto reply = Own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root->root, 1), nullptr));
    if (!reply) return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        if (m->width == 0 || m->height == 0) continue;
        monitors.push_back({QRect(m->x, m->y, m->width, m->height), m->primary != 0});
    }
    return monitors;
}

QRect QtDeviceGeometry(const QScreen* s) {
    const double d = s->devicePixelRatio();
    const QRect g = s->geometry();
    return QRect(g.topLeft(), QSize(static_cast<int>(std::lround(g.width() * d)),
                                    static_cast<int>(std::lround(g.height() * d))));
}

double DistanceSquared(const QRectF& r, const QPointF& p) {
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
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) return &s;
        const double d = DistanceSquared(r, p);
        if (d < bestDistance) {
            bestDistance = d;
            best = &s;
        }
    }
    return best;
}

QRectF DeviceArea(const ScreenScale& s) { return QRectF(s.device); }
QRectF LogicalArea(const ScreenScale& s) {
    return QRectF(QPointF(s.device.topLeft()), QSizeF(s.device.size()) / s.ratio);
}

QPoint Floor(const QPointF& p) {
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

// Z-pixmap rows of 32 bits per pixel, red, green and blue in the low 24 bits: the
// layout of QImage::Format_RGB32 but for the unused top byte.
bool RootIsRgb32(xcb_connection_t* c, const xcb_screen_t* root) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool pixmap = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == root->root_depth) pixmap = f.data->bits_per_pixel == 32;
    if (!pixmap) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(root); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == root->root_visual)
                return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                       v.data->blue_mask == 0xff;
    return false;
}

// Copies rows of the root's pixels into `out` at `at`, and where `dark` is given,
// the same pixels darkened into `darkened` at the same place, in one pass.
void CopyRows(QImage& out, const QPoint& at, const uint8_t* data, uint32_t stride, int width, int rows,
              const base::Darkening* dark, QImage* darkened) {
    for (int y = 0; y < rows; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        auto* to = reinterpret_cast<uint32_t*>(out.scanLine(at.y() + y)) + at.x();
        if (!dark) {
            for (int x = 0; x < width; ++x) to[x] = from[x] | 0xff000000u;
            continue;
        }
        auto* toDark = reinterpret_cast<uint32_t*>(darkened->scanLine(at.y() + y)) + at.x();
        const base::Darkening d = *dark;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = from[x] | 0xff000000u;
            to[x] = p;
            toDark[x] = d(p);
        }
    }
}

// Reads are made in bands of about this many bytes, two on their way at a time:
// the server fills one half of the segment while we copy the other.
constexpr size_t BandBytes = 4u << 20;

// One segment shared with the server for the program's life, attached once: a
// fresh one costs a page fault per page on both sides at every grab. Removed at
// once, so that it goes with the connection.
class SharedSegment {
public:
    static SharedSegment& Of(xcb_connection_t* c) {
        static SharedSegment segment;
        if (segment.c_ != c) segment.Attach(c);
        return segment;
    }

    bool Attached() const { return seg_ != 0; }
    xcb_shm_seg_t Id() const { return seg_; }
    const uint8_t* Half(int n) const { return data_ + size_t(n) * BandBytes; }
    uint32_t Offset(int n) const { return uint32_t(size_t(n) * BandBytes); }

private:
    void Attach(xcb_connection_t* c) {
        c_ = c;
        seg_ = 0;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        if (!ext || !ext->present) return;
        if (!data_) {
            const int id = shmget(IPC_PRIVATE, 2 * BandBytes, IPC_CREAT | 0600);
            if (id < 0) return;
            void* at = shmat(id, nullptr, SHM_RDONLY);
            if (at == reinterpret_cast<void*>(-1)) {
                shmctl(id, IPC_RMID, nullptr);
                return;
            }
            id_ = id;
            data_ = static_cast<const uint8_t*>(at);
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        // A server elsewhere cannot attach our memory: then the plain reads do.
        if (xcb_generic_error_t* e =
                xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id_), 0))) {
            free(e);
            return;
        }
        seg_ = seg;
        if (!removed_) removed_ = shmctl(id_, IPC_RMID, nullptr) == 0;
    }

    xcb_connection_t* c_ = nullptr;
    int id_ = -1;
    bool removed_ = false;
    const uint8_t* data_ = nullptr;
    xcb_shm_seg_t seg_ = 0;
};

xcb_shm_get_image_cookie_t AskBand(xcb_connection_t* c, const xcb_screen_t* root, const QRect& band,
                                   const SharedSegment& shm, int half) {
    return xcb_shm_get_image(c, root->root, int16_t(band.x()), int16_t(band.y()), uint16_t(band.width()),
                             uint16_t(band.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm.Id(),
                             shm.Offset(half));
}

// Reads `part` of the root window into `out` at `to` (and darkened into
// `darkened`); false when the server refused, which leaves what was read so far.
bool ReadRoot(xcb_connection_t* c, const xcb_screen_t* root, const QRect& part, QImage& out,
              const QPoint& to, const base::Darkening* dark, QImage* darkened) {
    const int bandRows = std::clamp(int(BandBytes / (size_t(part.width()) * 4)), 1, part.height());
    auto band = [&](int y) {
        return QRect(part.x(), part.y() + y, part.width(), std::min(bandRows, part.height() - y));
    };
    const SharedSegment& shm = SharedSegment::Of(c);
    if (shm.Attached() && size_t(part.width()) * 4 <= BandBytes) {
        xcb_shm_get_image_cookie_t next = AskBand(c, root, band(0), shm, 0);
        for (int y = 0, half = 0; y < part.height(); y += bandRows, half ^= 1) {
            const xcb_shm_get_image_cookie_t now = next;
            const bool more = y + bandRows < part.height();
            if (more) next = AskBand(c, root, band(y + bandRows), shm, half ^ 1);
            auto reply = Own(xcb_shm_get_image_reply(c, now, nullptr));
            if (!reply) {
                if (more) free(xcb_shm_get_image_reply(c, next, nullptr));
                return false;
            }
            CopyRows(out, to + QPoint(0, y), shm.Half(half), uint32_t(part.width()) * 4, part.width(),
                     band(y).height(), dark, darkened);
        }
        return true;
    }
    for (int y = 0; y < part.height(); y += bandRows) {
        const QRect b = band(y);
        xcb_image_t* image =
            xcb_image_get(c, root->root, int16_t(b.x()), int16_t(b.y()), uint16_t(b.width()),
                          uint16_t(b.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP);
        if (!image) return false;
        CopyRows(out, to + QPoint(0, y), image->data, image->stride, part.width(), b.height(), dark,
                 darkened);
        xcb_image_destroy(image);
    }
    return true;
}

QImage GrabThroughQt(const QRect& area, QImage out) {
    out.fill(Qt::black);
    QPainter p(&out);
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = QtDeviceGeometry(s);
        const QRect part = g.intersected(area);
        if (part.isEmpty()) continue;
        // A whole-screen grab comes in device pixels whatever the scale factor.
        QImage shot = s->grabWindow(0).toImage();
        shot.setDevicePixelRatio(1);  // or it would be drawn at its logical size
        p.drawImage(part.topLeft() - area.topLeft(), shot, part.translated(-g.topLeft()));
    }
    return out;
}

struct Seen {
    QImage pixels;
    QPoint at;
};

Seen& KeptScreen() {
    static Seen seen;
    return seen;
}

}  // namespace

std::vector<Monitor> Monitors() {
    if (platform::OnWayland()) {
        std::vector<Monitor> monitors;
        const platform::wayland::Layout layout = platform::wayland::Layout::OfScreens();
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (qsizetype i = 0; i < screens.size(); ++i)
            monitors.push_back(
                {layout.Places()[size_t(i)], screens[i] == QGuiApplication::primaryScreen()});
        return monitors;
    }
    if (xcb_connection_t* c = platform::x11::QtConnection()) {
        xcb_screen_t* root = RootScreen(c);
        std::vector<Monitor> monitors = RandrMonitors(c, root);
        if (monitors.empty())
            monitors.push_back({QRect(0, 0, root->width_in_pixels, root->height_in_pixels), true});
        return monitors;
    }
    std::vector<Monitor> monitors;
    for (const QScreen* s : QGuiApplication::screens())
        monitors.push_back({QtDeviceGeometry(s), s == QGuiApplication::primaryScreen()});
    return monitors;
}

QRect EnclosingRect(const std::vector<QRect>& monitors) {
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

const Monitor& MostOverlapped(const std::vector<Monitor>& monitors, const QRect& r) {
    const Monitor* best = nullptr;
    qint64 bestArea = 0;
    for (const Monitor& m : monitors) {
        const QRect common = m.geometry.intersected(r);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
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

std::vector<ScreenScale> ScreenScales() {
    std::vector<Monitor> monitors;
    if (platform::x11::QtConnection()) monitors = Monitors();
    std::vector<ScreenScale> screens;
    for (const QScreen* s : QGuiApplication::screens()) {
        QRect device = QtDeviceGeometry(s);
        // The server's own size, where the product of the ratio was rounded.
        for (const Monitor& m : monitors)
            if (m.geometry.topLeft() == device.topLeft()) device = m.geometry;
        screens.push_back({device, s->devicePixelRatio()});
    }
    return screens;
}

QPointF DeviceToLogical(const QPointF& device, const std::vector<ScreenScale>& screens) {
    const ScreenScale* s = Holding(screens, device, DeviceArea);
    if (!s) return device;
    const QPointF origin(s->device.topLeft());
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
    return QPoint(static_cast<int>(std::lround(local.x() * ratio)),
                  static_cast<int>(std::lround(local.y() * ratio)));
}

namespace {

QImage Grab(const QRect& area, const base::Darkening* dark, QImage* darkened) {
    // Qt reads nothing there: never a black picture in place of the screen.
    if (platform::OnWayland())
        throw base::Exception("EScreenGrab", "The screen could not be taken: no picture of it was frozen");
    QImage out = base::NewPicture(area.size());
    if (dark) *darkened = base::NewPicture(area.size());
    xcb_connection_t* c = platform::x11::QtConnection();
    xcb_screen_t* root = c ? RootScreen(c) : nullptr;
    if (!c || !RootIsRgb32(c, root)) {
        out = GrabThroughQt(area, std::move(out));
        if (dark) base::Darken(out, *dark, *darkened);
        return out;
    }
    const QRect part = area.intersected(QRect(0, 0, root->width_in_pixels, root->height_in_pixels));
    if (part != area) {
        out.fill(Qt::black);
        if (dark) darkened->fill(Qt::black);
    }
    if (part.isEmpty()) return out;
    // A refused read is not reported, as a failed screen copy is not; it shows black.
    if (!ReadRoot(c, root, part, out, part.topLeft() - area.topLeft(), dark, darkened)) {
        out.fill(Qt::black);
        if (dark) darkened->fill(Qt::black);
    }
    return out;
}

}  // namespace

QImage GrabScreen(const QRect& area) {
    if (area.isEmpty()) return QImage();
    return Grab(area, nullptr, nullptr);
}

QImage GrabScreen(const QRect& area, const base::Darkening& dark, QImage& darkened) {
    darkened = QImage();
    if (area.isEmpty()) return QImage();
    return Grab(area, &dark, &darkened);
}

void KeepScreenAsSeen(QImage pixels, const QPoint& at) { KeptScreen() = {std::move(pixels), at}; }

QSize PictureSizeOf(const QRect& area) {
    return platform::OnWayland() ? platform::wayland::FrozenSize(area) : area.size();
}

QImage TakeScreenAsSeen(const QRect& area) {
    if (platform::OnWayland()) return area.isEmpty() ? QImage() : platform::wayland::TakeFrozen(area);
    Seen seen = std::move(KeptScreen());
    KeptScreen() = {};
    if (seen.pixels.isNull() || area.isEmpty()) return QImage();
    const QRect held(seen.at, seen.pixels.size());
    QImage out = base::NewPicture(area.size());
    if (held.contains(area)) {
        const QPoint from = area.topLeft() - seen.at;
        const size_t bytes = size_t(area.width()) * 4;
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(out.scanLine(y), seen.pixels.constScanLine(from.y() + y) + size_t(from.x()) * 4,
                        bytes);
        return out;
    }
    out.fill(Qt::black);
    QPainter(&out).drawImage(held.topLeft() - area.topLeft(), seen.pixels);
    return out;
}

bool CompositorRunning() {
    xcb_connection_t* c = platform::x11::QtConnection();
    if (!c) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(ScreenNumber());
    const xcb_atom_t atom = platform::x11::InternAtom(c, name);
    if (atom == XCB_ATOM_NONE) return false;
    auto ownerCookie = xcb_get_selection_owner(c, atom);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, ownerCookie, nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    free(owner);
    return running;
}

}  // namespace ui
