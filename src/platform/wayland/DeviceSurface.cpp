#include "DeviceSurface.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QWindow>
#include <cstring>

#include "viewporter-client-protocol.h"

namespace platform::wayland {

namespace {

wl_display* QtDisplay() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
}

wl_surface* QtSurface(QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native || !window || !window->handle()) return nullptr;
    return static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window));
}

// What we bind on Qt's connection, once, with events of our own queue: Qt's
// thread reads the connection, and our queue's events wait until we take them.
struct Globals {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wp_viewporter* viewporter = nullptr;
    wl_shm* shm = nullptr;

    bool Ready() const { return compositor && subcompositor && viewporter && shm; }

    static Globals* Get() {
        static Globals* globals = [] {
            auto* g = new Globals;
            g->display = QtDisplay();
            if (!g->display) return g;
            g->queue = wl_display_create_queue(g->display);
            auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(g->display));
            wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), g->queue);
            wl_registry* registry = wl_display_get_registry(wrapped);
            wl_proxy_wrapper_destroy(wrapped);
            wl_registry_add_listener(registry, &Listener, g);
            wl_display_roundtrip_queue(g->display, g->queue);
            return g;
        }();
        return globals;
    }

    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* g = static_cast<Globals*>(data);
        const auto bind = [&](const wl_interface* kind, uint32_t most) {
            return wl_registry_bind(registry, name, kind, std::min(version, most));
        };
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !g->compositor)
            g->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
        else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 && !g->subcompositor)
            g->subcompositor = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
        else if (std::strcmp(interface, wp_viewporter_interface.name) == 0 && !g->viewporter)
            g->viewporter = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !g->shm)
            g->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    }
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener Listener = {Global, GlobalRemove};
};

}  // namespace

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

    ~Buffer() {
        image = QImage();
        if (buffer) wl_buffer_destroy(buffer);
        if (memory) munmap(memory, bytes);
    }

    static void Release(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
    static constexpr wl_buffer_listener Listener = {Release};

    static std::unique_ptr<Buffer> Make(wl_shm* shm, const QSize& size) {
        auto b = std::make_unique<Buffer>();
        const int stride = size.width() * 4;
        b->bytes = size_t(stride) * size_t(size.height());
        const int fd = memfd_create("tarnpixel-pixels", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        if (ftruncate(fd, off_t(b->bytes)) != 0) {
            close(fd);
            return nullptr;
        }
        void* memory = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        b->memory = memory;
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(b->bytes));
        b->buffer =
            wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        wl_buffer_add_listener(b->buffer, &Listener, b.get());
        b->image =
            QImage(static_cast<uchar*>(memory), size.width(), size.height(), stride, QImage::Format_RGB32);
        b->stale = QRegion(b->image.rect());
        return b;
    }
};

std::unique_ptr<DeviceSurface> DeviceSurface::Over(QWindow* window) {
    Globals* g = Globals::Get();
    if (!g->display || !g->Ready()) return nullptr;
    wl_surface* parent = QtSurface(window);
    if (!parent) return nullptr;
    wl_surface* surface = wl_compositor_create_surface(g->compositor);
    return std::unique_ptr<DeviceSurface>(new DeviceSurface(parent, surface));
}

DeviceSurface::DeviceSurface(wl_surface* parent, wl_surface* surface)
    : parent_(parent), surface_(surface), objects_(std::make_unique<Objects>()) {
    Globals* g = Globals::Get();
    objects_->subsurface = wl_subcompositor_get_subsurface(g->subcompositor, surface_, parent_);
    // Our frames show when drawn, not with the window's.
    wl_subsurface_set_desync(objects_->subsurface);
    wl_region* none = wl_compositor_create_region(g->compositor);
    wl_surface_set_input_region(surface_, none);
    wl_region_destroy(none);
    objects_->viewport = wp_viewporter_get_viewport(g->viewporter, surface_);
}

DeviceSurface::~DeviceSurface() {
    Globals* g = Globals::Get();
    wp_viewport_destroy(objects_->viewport);
    wl_subsurface_destroy(objects_->subsurface);
    wl_surface_destroy(surface_);
    buffers_.clear();
    wl_display_flush(g->display);
}

bool DeviceSurface::Covers(QWindow* window) const { return QtSurface(window) == parent_; }

void DeviceSurface::Place(const QRect& place, const QSize& pixels) {
    if (place.topLeft() != place_.topLeft())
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
    front_ = back_ = nullptr;
}

DeviceSurface::Buffer* DeviceSurface::Free() {
    Globals* g = Globals::Get();
    wl_display_dispatch_queue_pending(g->display, g->queue);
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
        if (wl_display_roundtrip_queue(g->display, g->queue) < 0) return nullptr;
    }
}

QImage& DeviceSurface::Begin(const QRegion& damage) {
    static QImage none;
    back_ = pixels_.isEmpty() ? nullptr : Free();
    if (!back_) return none = QImage();
    // What the other buffers showed since this one was: from the one shown now.
    const QRegion missing = back_->stale - damage;
    if (front_) {
        for (const QRect& r : missing) {
            const int bytes = r.width() * 4;
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(back_->image.scanLine(y) + size_t(r.left()) * 4,
                            front_->image.constScanLine(y) + size_t(r.left()) * 4, size_t(bytes));
        }
    } else {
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
    wp_viewport_set_destination(objects_->viewport, place_.width(), place_.height());
    wl_surface_attach(surface_, back_->buffer, 0, 0);
    const QRegion all = damage & back_->image.rect();
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4) {
        for (const QRect& r : all) wl_surface_damage_buffer(surface_, r.x(), r.y(), r.width(), r.height());
    } else {
        wl_surface_damage(surface_, 0, 0, place_.width(), place_.height());
    }
    wl_surface_commit(surface_);
    back_->busy = true;
    for (auto& b : buffers_)
        if (b.get() != back_) b->stale += all;
    front_ = back_;
    back_ = nullptr;
    wl_display_flush(g->display);
}

}  // namespace platform::wayland
