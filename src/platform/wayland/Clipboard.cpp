#include "Clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>

#include "xdg-shell-client-protocol.h"

namespace platform::wayland {

namespace {

// The names the X11 owner answers to, as MIME types: XWayland and pasting programs ask
// for one of these.
constexpr const char* TextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                     "TEXT"};
// How long the compositor may take to give our surface the keyboard.
constexpr int FocusWaitMs = 3000;

// Writes all of bytes to fd; a reader that goes away early costs no SIGPIPE.
void WriteAll(int fd, const QByteArray& bytes) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    // Takes back a SIGPIPE this write raised, before the old mask would deliver it.
    const timespec now{};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// One offer of the text: lives until the compositor says another program has the clipboard.
struct Source {
    wl_data_source* source;
    QByteArray bytes;
};

void SourceTarget(void*, wl_data_source*, const char*) {}
void SourceSend(void* data, wl_data_source*, const char*, int32_t fd) {
    WriteAll(fd, static_cast<Source*>(data)->bytes);
    close(fd);
}
void SourceCancelled(void* data, wl_data_source*) {
    auto* s = static_cast<Source*>(data);
    wl_data_source_destroy(s->source);
    delete s;
}
void SourceDropPerformed(void*, wl_data_source*) {}
void SourceFinished(void*, wl_data_source*) {}
void SourceAction(void*, wl_data_source*, uint32_t) {}
const wl_data_source_listener SourceListener = {SourceTarget,        SourceSend,     SourceCancelled,
                                                SourceDropPerformed, SourceFinished, SourceAction};

class Owner {
public:
    // Null when the session has no compositor to talk to, or it lacks what we need.
    static Owner* Connect() {
        wl_display* display = wl_display_connect(nullptr);
        if (!display) return nullptr;
        auto* owner = new Owner(display);
        if (!owner->Ready()) {
            delete owner;
            return nullptr;
        }
        return owner;
    }

    ~Owner() {
        delete notifier_;
        wl_display_disconnect(display_);
    }

    // The compositor has gone (or ended our connection): a new one is needed.
    bool Broken() const { return wl_display_get_error(display_) != 0; }

    bool Take(const QByteArray& bytes) {
        auto* offer = new Source{wl_data_device_manager_create_data_source(manager_), bytes};
        wl_data_source_add_listener(offer->source, &SourceListener, offer);
        for (const char* type : TextTypes) wl_data_source_offer(offer->source, type);

        // The surface asks for a fixed size, so tiling compositors float it; it shows
        // nothing (one transparent pixel) and goes as soon as the selection is set.
        entered_ = false;
        configured_ = false;
        surface_ = wl_compositor_create_surface(compositor_);
        xdg_surface* shell = xdg_wm_base_get_xdg_surface(wmBase_, surface_);
        xdg_surface_add_listener(shell, &ShellSurfaceListener, this);
        xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell);
        xdg_toplevel_add_listener(toplevel, &ToplevelListener, this);
        xdg_toplevel_set_app_id(toplevel, "tarnpixel");
        xdg_toplevel_set_min_size(toplevel, 1, 1);
        xdg_toplevel_set_max_size(toplevel, 1, 1);
        wl_surface_commit(surface_);

        bool taken = false;
        if (DispatchUntil([this] { return entered_; }, FocusWaitMs)) {
            selected_ = false;
            wl_data_device_set_selection(device_, offer->source, serial_);
            // The focused client hears of every new selection: ours, if it was taken.
            wl_display_roundtrip(display_);
            taken = selected_;
        }
        xdg_toplevel_destroy(toplevel);
        xdg_surface_destroy(shell);
        wl_surface_destroy(surface_);
        surface_ = nullptr;
        wl_display_flush(display_);
        if (!taken) {
            wl_data_source_destroy(offer->source);
            delete offer;
        }
        return taken && !wl_display_get_error(display_);
    }

private:
    explicit Owner(wl_display* display) : display_(display) {
        wl_registry* registry = wl_display_get_registry(display_);
        wl_registry_add_listener(registry, &RegistryListener, this);
        wl_display_roundtrip(display_);
        if (!seat_ || !manager_) return;
        device_ = wl_data_device_manager_get_data_device(manager_, seat_);
        wl_data_device_add_listener(device_, &DeviceListener, this);
        wl_display_roundtrip(display_);  // the seat's capabilities
        // Our requests go out and the compositor's answers (pasting programs asking
        // for the text) come in while the program waits in its own event loop.
        notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
            // A broken connection stays readable: listening on would spin.
            if (!DispatchUntil([] { return true; }, 0)) notifier_->setEnabled(false);
        });
    }

    bool Ready() const {
        return compositor_ && shm_ && seat_ && manager_ && wmBase_ && keyboard_ && buffer_ &&
               !wl_display_get_error(display_);
    }

    // Handles events until done() holds; false when the time runs out first or the
    // connection breaks.
    bool DispatchUntil(const std::function<bool()>& done, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const int fd = wl_display_get_fd(display_);
        for (;;) {
            while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
            wl_display_flush(display_);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) > 0)
                wl_display_read_events(display_);
            else
                wl_display_cancel_read(display_);
            wl_display_dispatch_pending(display_);
            wl_display_flush(display_);
            if (wl_display_get_error(display_)) return false;
            if (done()) return true;
            if (left <= 0) return false;
        }
    }

    static Owner* Self(void* data) { return static_cast<Owner*>(data); }

    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        Owner* o = Self(data);
        auto bind = [&](const wl_interface* kind, uint32_t most) {
            return wl_registry_bind(registry, name, kind, version < most ? version : most);
        };
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !o->compositor_)
            o->compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !o->shm_)
            o->MakeBuffer(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
        else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !o->seat_) {
            o->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
            wl_seat_add_listener(o->seat_, &SeatListener, o);
        } else if (std::strcmp(interface, wl_data_device_manager_interface.name) == 0 && !o->manager_)
            o->manager_ = static_cast<wl_data_device_manager*>(bind(&wl_data_device_manager_interface, 3));
        else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !o->wmBase_) {
            o->wmBase_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(o->wmBase_, &WmBaseListener, o);
        }
    }
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}

    // One transparent pixel, for the surface to have something to show.
    void MakeBuffer(wl_shm* shm) {
        shm_ = shm;
        const int fd = memfd_create("tarnpixel-clipboard", MFD_CLOEXEC);
        if (fd < 0) return;
        if (ftruncate(fd, 4) == 0) {
            wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, 4);
            buffer_ = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
            wl_shm_pool_destroy(pool);
        }
        close(fd);
    }

    static void Capabilities(void* data, wl_seat* seat, uint32_t caps) {
        Owner* o = Self(data);
        if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !o->keyboard_) {
            o->keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(o->keyboard_, &KeyboardListener, o);
        }
    }
    static void SeatName(void*, wl_seat*, const char*) {}

    static void Keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
    static void Enter(void* data, wl_keyboard*, uint32_t serial, wl_surface* surface, wl_array*) {
        Owner* o = Self(data);
        if (surface && surface == o->surface_) {
            o->serial_ = serial;
            o->entered_ = true;
        }
    }
    static void Leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void Key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    static void Ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
    static void Configure(void* data, xdg_surface* shell, uint32_t serial) {
        Owner* o = Self(data);
        xdg_surface_ack_configure(shell, serial);
        if (!o->configured_ && o->surface_) {
            o->configured_ = true;
            wl_surface_attach(o->surface_, o->buffer_, 0, 0);
            wl_surface_commit(o->surface_);
        }
    }
    static void ToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
    static void ToplevelClose(void*, xdg_toplevel*) {}

    // Offers of other programs' selections, and drags: not ours to read.
    static void DataOffer(void*, wl_data_device*, wl_data_offer*) {}
    static void DragEnter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                          wl_data_offer* offer) {
        if (offer) wl_data_offer_destroy(offer);
    }
    static void DragLeave(void*, wl_data_device*) {}
    static void DragMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void Drop(void*, wl_data_device*) {}
    static void Selection(void* data, wl_data_device*, wl_data_offer* offer) {
        Owner* o = Self(data);
        if (o->offer_) wl_data_offer_destroy(o->offer_);
        o->offer_ = offer;
        if (offer) o->selected_ = true;
    }

    static constexpr wl_registry_listener RegistryListener = {Global, GlobalRemove};
    static constexpr wl_seat_listener SeatListener = {Capabilities, SeatName};
    static constexpr wl_keyboard_listener KeyboardListener = {Keymap, Enter,     Leave,
                                                              Key,    Modifiers, RepeatInfo};
    static constexpr xdg_wm_base_listener WmBaseListener = {Ping};
    static constexpr xdg_surface_listener ShellSurfaceListener = {Configure};
    // Bound at version 1: the later events never come.
    static constexpr xdg_toplevel_listener ToplevelListener = {ToplevelConfigure, ToplevelClose, nullptr,
                                                               nullptr};
    static constexpr wl_data_device_listener DeviceListener = {DataOffer,  DragEnter, DragLeave,
                                                               DragMotion, Drop,      Selection};

    wl_display* display_;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_buffer* buffer_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    wl_data_device_manager* manager_ = nullptr;
    wl_data_device* device_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    wl_data_offer* offer_ = nullptr;
    wl_surface* surface_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    uint32_t serial_ = 0;
    bool entered_ = false;
    bool configured_ = false;
    bool selected_ = false;
};

// Made when the program first puts text on the clipboard; lives as long as the program.
Owner* owner = nullptr;

}  // namespace

bool TakeClipboard(const QByteArray& bytes) {
    if (owner && owner->Broken()) {
        delete owner;
        owner = nullptr;
    }
    if (!owner) owner = Owner::Connect();
    return owner && owner->Take(bytes);
}

}  // namespace platform::wayland
