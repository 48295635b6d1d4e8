#include "ShmRead.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb_image.h>
#include <algorithm>

#include "Xcb.h"

namespace platform::x11 {

namespace {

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

// One segment shared with the server, attached once and kept from one grab to the
// next: a fresh one costs a page fault per page on both sides at every grab; given
// back once the program is idle. Removed at once, so that it goes with the
// connection.
class SharedSegment {
public:
    static SharedSegment& Instance() {
        static SharedSegment segment;
        return segment;
    }
    static SharedSegment& Of(xcb_connection_t* c) {
        SharedSegment& segment = Instance();
        if (segment.c_ != c) segment.Attach(c);
        return segment;
    }

    void GiveBack() {
        if (seg_ != 0 && c_) xcb_shm_detach(c_, seg_);
        if (c_) xcb_flush(c_);
        if (data_) shmdt(data_);
        *this = SharedSegment();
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
            removed_ = false;
            data_ = static_cast<const uint8_t*>(at);
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        // A server elsewhere cannot attach our memory: then the plain reads do.
        if (Own(xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id_), 0)))) return;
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

}  // namespace

void GiveBackReadSegment() { SharedSegment::Instance().GiveBack(); }

void PrepareReadSegment(xcb_connection_t* c, const xcb_screen_t* root) {
    const SharedSegment& shm = SharedSegment::Of(c);
    if (!shm.Attached() || !root) return;
    // Fresh pages cost a fault on each side at their first touch: one read into each
    // half has the server write all of it, and reading it back touches it here.
    const int width = std::min<int>(root->width_in_pixels, int(BandBytes / 4));
    const QRect band(0, 0, width,
                     std::min<int>(root->height_in_pixels, int(BandBytes / (size_t(width) * 4))));
    if (band.isEmpty()) return;
    const xcb_shm_get_image_cookie_t first = AskBand(c, root, band, shm, 0);
    const xcb_shm_get_image_cookie_t second = AskBand(c, root, band, shm, 1);
    Own(xcb_shm_get_image_reply(c, first, nullptr));
    Own(xcb_shm_get_image_reply(c, second, nullptr));
    volatile uint8_t touched = 0;
    for (size_t at = 0; at < 2 * BandBytes; at += 4096) touched = touched ^ shm.Half(0)[at];
}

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
                if (more) Own(xcb_shm_get_image_reply(c, next, nullptr));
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

}  // namespace platform::x11
