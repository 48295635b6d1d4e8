/*
 * Shows drawn pictures on a Wayland surface through shared-memory buffers, sized in output pixels
 * and laid on the window's units by a viewport. Place sets the size, Begin hands out a buffer the
 * compositor does not hold, the caller draws the damage, and Show commits it and makes it the
 * front one. Each buffer remembers where it lags behind the shown picture, so Begin copies just
 * that. Release events, which come in as the connection is dispatched, make buffers usable again.
 */
#include "DeviceSurface.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <utility>

#include "QtConnection.h"
#include "viewporter-client-protocol.h"

namespace platform::wayland {

namespace {

// What we bind on Qt's connection.
struct Globals {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wp_viewporter* viewporter = nullptr;
    wl_shm* shm = nullptr;

    bool Ready() const { return display && compositor && subcompositor && viewporter && shm; }

    static Globals* Get() {
        // Looked up at the first call and kept until the process ends: what is missing then stays
        // missing, and Ready() stays false.
        static Globals* globals = [] {
            auto* g = new Globals;
            QtConnection& c = QtConnection::Get();
            g->display = c.Display();
            g->compositor = static_cast<wl_compositor*>(c.Global(&wl_compositor_interface, 4));
            g->subcompositor = static_cast<wl_subcompositor*>(c.Global(&wl_subcompositor_interface, 1));
            g->viewporter = static_cast<wp_viewporter*>(c.Global(&wp_viewporter_interface, 1));
            g->shm = static_cast<wl_shm*>(c.Global(&wl_shm_interface, 1));
            return g;
        }();
        return globals;
    }
};

}  // namespace

// The subsurface is null when the surface is the window's own; the other methods tell the two
// cases apart by that.
struct DeviceSurface::Objects {
    wl_subsurface* subsurface = nullptr;
    wp_viewport* viewport = nullptr;
};

struct DeviceSurface::Buffer {
    wl_buffer* buffer = nullptr;
    void* memory = nullptr;
    size_t bytes = 0;
    QImage image;
    bool busy = false;  // the compositor may read it
    QRegion stale;      // where it differs from what is shown

    // The image only borrows the mapped memory, so it goes before the mapping does.
    ~Buffer() {
        image = QImage();
        if (buffer) wl_buffer_destroy(buffer);
        if (memory) munmap(memory, bytes);
    }

    static void Release(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
    static constexpr wl_buffer_listener Listener = {Release};

    static std::unique_ptr<Buffer> Make(wl_shm* shm, const QSize& size) {
        auto b = std::make_unique<Buffer>();
        // Four bytes a pixel with no padding: 1500 × 1000 pixels give a stride of 6000 and
        // 6,000,000 bytes.
        const int stride = size.width() * 4;
        b->bytes = size_t(stride) * size_t(size.height());
        const int fd = memfd_create("tarnpixel-pixels", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        if (ftruncate(fd, off_t(b->bytes)) != 0) {
            close(fd);
            return nullptr;
        }
        // Every page now: thousands of first-touch faults cost more one by one.
        void* memory = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        b->memory = memory;
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(b->bytes));
        b->buffer =
            wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        // The mapping and the pool's request hold the memory by themselves, so the descriptor is
        // not needed further.
        close(fd);
        wl_buffer_add_listener(b->buffer, &Listener, b.get());
        b->image =
            QImage(static_cast<uchar*>(memory), size.width(), size.height(), stride, QImage::Format_RGB32);
        // A new buffer holds nothing of the shown picture, so all of it counts as stale and the
        // first Begin fills it outside the damage.
        b->stale = QRegion(b->image.rect());
        return b;
    }
};

std::unique_ptr<DeviceSurface> DeviceSurface::Over(QWindow* window) {
    Globals* g = Globals::Get();
    if (!g->Ready()) return nullptr;
    wl_surface* parent = SurfaceOf(window);
    if (!parent) return nullptr;
    wl_surface* surface = wl_compositor_create_surface(g->compositor);
    return std::unique_ptr<DeviceSurface>(new DeviceSurface(parent, surface));
}

std::unique_ptr<DeviceSurface> DeviceSurface::On(QWindow* window) {
    Globals* g = Globals::Get();
    if (!g->Ready()) return nullptr;
    wl_surface* surface = SurfaceOf(window);
    if (!surface) return nullptr;
    return std::unique_ptr<DeviceSurface>(new DeviceSurface(surface, surface));
}

DeviceSurface::DeviceSurface(wl_surface* parent, wl_surface* surface)
    : parent_(parent), surface_(surface), objects_(std::make_unique<Objects>()) {
    Globals* g = Globals::Get();
    // The window's own surface already has its role and takes the window's input, so it gets a
    // viewport and nothing else.
    if (surface_ == parent_) {
        objects_->viewport = wp_viewporter_get_viewport(g->viewporter, surface_);
        return;
    }
    objects_->subsurface = wl_subcompositor_get_subsurface(g->subcompositor, surface_, parent_);
    // Our frames show when drawn, not with the window's.
    wl_subsurface_set_desync(objects_->subsurface);
    // An empty input region lets the pointer through to the window beneath. The surface takes a
    // copy, so the region can go at once.
    wl_region* none = wl_compositor_create_region(g->compositor);
    wl_surface_set_input_region(surface_, none);
    wl_region_destroy(none);
    objects_->viewport = wp_viewporter_get_viewport(g->viewporter, surface_);
}

DeviceSurface::~DeviceSurface() {
    Globals* g = Globals::Get();
    // First, so that no frame callback can call back into an object that is going.
    frame_.reset();
    wp_viewport_destroy(objects_->viewport);
    // Without a subsurface the surface is Qt's, and it is left alone.
    if (objects_->subsurface) {
        wl_subsurface_destroy(objects_->subsurface);
        wl_surface_destroy(surface_);
    }
    buffers_.clear();
    wl_display_flush(g->display);
}

bool DeviceSurface::Covers(QWindow* window) const { return SurfaceOf(window) == parent_; }

// A change of place alone keeps the buffers: the new position is sent here, the new width and
// height with the next Show. A change of pixels drops every buffer, as they are all of one size.
void DeviceSurface::Place(const QRect& place, const QSize& pixels) {
    if (objects_->subsurface && place.topLeft() != place_.topLeft())
        wl_subsurface_set_position(objects_->subsurface, place.x(), place.y());
    place_ = place;
    if (pixels == pixels_) return;
    pixels_ = pixels;
    if (pixels_.isEmpty()) {
        // Nothing to show: the last buffer goes from the screen.
        wl_surface_attach(surface_, nullptr, 0, 0);
        wl_surface_commit(surface_);
        wl_display_flush(Globals::Get()->display);
    }
    buffers_.clear();
    // Both pointed into the list just emptied.
    front_ = back_ = nullptr;
}

void DeviceSurface::Prepare() {
    if (!buffers_.empty() || pixels_.isEmpty()) return;
    if (auto made = Buffer::Make(Globals::Get()->shm, pixels_)) buffers_.push_back(std::move(made));
}

// A buffer neither busy nor in front, or null when none can be made or the wait fails. The front
// one is passed over even when released, because Begin copies from it. The first round makes up to
// two buffers; only after a wait that freed none is a third made, and from then on it just waits.
DeviceSurface::Buffer* DeviceSurface::Free() {
    Globals* g = Globals::Get();
    QtConnection::Get().Dispatch(false);
    // Two in turn: the compositor lets one go once the other is shown. A third only
    // where it holds on longer.
    for (int round = 0;; ++round) {
        for (auto& b : buffers_)
            if (!b->busy && b.get() != front_) return b.get();
        if (buffers_.size() < 2 || (round > 0 && buffers_.size() < 3)) {
            auto made = Buffer::Make(g->shm, pixels_);
            if (!made) return nullptr;
            buffers_.push_back(std::move(made));
            return buffers_.back().get();
        }
        if (!QtConnection::Get().Dispatch(true)) return nullptr;
    }
}

// Gives a null image, and leaves Show nothing to do, when there is no size or no buffer. Otherwise
// the caller must draw all of `damage` and pass the same region to Show: the buffer counts as up
// to date from here on, and the old pixels there are not brought over.
QImage& DeviceSurface::Begin(const QRegion& damage) {
    static QImage none;
    back_ = pixels_.isEmpty() ? nullptr : Free();
    if (!back_) return none = QImage();
    // What the other buffers showed since this one was: from the one shown now.
    const QRegion missing = back_->stale - damage;
    if (front_) {
        // With 100 × 100 pixels stale at the origin and damage over the top 40 rows, rows 40 to 99
        // are copied, 400 bytes each. QRect's bottom() is the last row itself, hence the `<=`.
        for (const QRect& r : missing) {
            const int bytes = r.width() * 4;
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(back_->image.scanLine(y) + size_t(r.left()) * 4,
                            front_->image.constScanLine(y) + size_t(r.left()) * 4, size_t(bytes));
        }
    } else {
        // Nothing has been shown at this size yet, so what the caller will not draw becomes black.
        for (const QRect& r : missing)
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memset(back_->image.scanLine(y) + size_t(r.left()) * 4, 0, size_t(r.width()) * 4);
    }
    back_->stale = QRegion();
    return back_->image;
}

void DeviceSurface::Show(const QRegion& damage) {
    if (!back_) return;
    Globals* g = Globals::Get();
    // At a scale of 1.5, a buffer of 1500 × 900 pixels is laid on a place of 1000 × 600 units.
    wp_viewport_set_destination(objects_->viewport, place_.width(), place_.height());
    OwnScale();
    wl_surface_attach(surface_, back_->buffer, 0, 0);
    const QRegion all = damage & back_->image.rect();
    // Damage in buffer pixels needs version 4 of the surface; older ones count it in surface
    // units, so the whole place is given instead.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4) {
        for (const QRect& r : all) wl_surface_damage_buffer(surface_, r.x(), r.y(), r.width(), r.height());
    } else {
        wl_surface_damage(surface_, 0, 0, place_.width(), place_.height());
    }
    wl_surface_commit(surface_);
    back_->busy = true;
    // The other buffers now lack this damage; it adds up in each until Begin picks it.
    for (auto& b : buffers_)
        if (b.get() != back_) b->stale += all;
    front_ = back_;
    back_ = nullptr;
    wl_display_flush(g->display);
}

// A frame callback on the queue of the surface's own proxy, which Qt dispatches
// on its thread: the word comes without our asking for it.
struct DeviceSurface::Frame {
    wl_callback* callback = nullptr;
    std::function<void()> drawn;
    // A callback still pending is destroyed with its Frame, so Done never gets a pointer to a
    // freed one.
    ~Frame() {
        if (callback) wl_callback_destroy(callback);
    }
    static void Done(void* data, wl_callback*, uint32_t) {
        auto* f = static_cast<Frame*>(data);
        wl_callback_destroy(f->callback);
        f->callback = nullptr;
        // Taken out before the call, since `drawn` may call WhenDrawn, which frees this Frame;
        // nothing here touches it afterwards.
        if (auto drawn = std::exchange(f->drawn, nullptr)) drawn();
    }
    static constexpr wl_callback_listener Listener = {Done};
};

// Must come before the Show or Commit it is about, as the request goes with the surface's next
// commit. A word still awaited from an earlier call is dropped without being run.
void DeviceSurface::WhenDrawn(std::function<void()> drawn) {
    frame_ = std::make_unique<Frame>();
    frame_->drawn = std::move(drawn);
    frame_->callback = wl_surface_frame(surface_);
    wl_callback_add_listener(frame_->callback, &Frame::Listener, frame_.get());
}

// Does nothing for a subsurface, or before the first Show at the present size. With `again` empty,
// the commit carries no buffer and the shown picture stays.
void DeviceSurface::Commit(const QRegion& again) {
    if (objects_->subsurface || !front_) return;
    OwnScale();
    if (const QRegion all = again & front_->image.rect(); !all.isEmpty()) {
        wl_surface_attach(surface_, front_->buffer, 0, 0);
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4) {
            for (const QRect& r : all)
                wl_surface_damage_buffer(surface_, r.x(), r.y(), r.width(), r.height());
        } else {
            wl_surface_damage(surface_, 0, 0, place_.width(), place_.height());
        }
        front_->busy = true;  // the compositor's again until it lets go
    }
    wl_surface_commit(surface_);
    wl_display_flush(Globals::Get()->display);
}

// Qt tells the compositor its own scale for the window's buffers; ours are the
// output's pixels, which the viewport lays on the window's units.
void DeviceSurface::OwnScale() {
    // A subsurface keeps the default scale of 1, as Qt does not set one on it; the request itself
    // exists from version 3 on.
    if (!objects_->subsurface && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 3)
        wl_surface_set_buffer_scale(surface_, 1);
}

}  // namespace platform::wayland
