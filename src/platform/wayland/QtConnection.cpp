/*
 * Puts objects of ours on the Wayland connection that Qt already holds, because a surface can only
 * be used in requests on its own connection. The first Get makes a private event queue, puts a
 * registry on it and waits one round trip, so the offered globals are known before Global is
 * called. Global binds them on demand from that registry, and the proxies inherit its queue;
 * Dispatch then runs their handlers in the calling thread.
 */
#include "QtConnection.h"

#include <wayland-client.h>

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <map>
#include <string>

namespace platform::wayland {

struct QtConnection::Globals {
    struct Offer {
        uint32_t name, version;
        void* bound = nullptr;
    };
    wl_registry* registry = nullptr;
    std::map<std::string, Offer> offered;

    static void Global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        // The first announcement of an interface stays: of two wl_output globals, only the first
        // can be bound here.
        static_cast<Globals*>(data)->offered.try_emplace(interface, Offer{name, version});
    }
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener Listener = {Global, GlobalRemove};
};

QtConnection& QtConnection::Get() {
    static QtConnection* connection = new QtConnection;
    return *connection;
}

QtConnection::QtConnection() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native) return;
    display_ = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    if (!display_) return;
    queue_ = wl_display_create_queue(display_);
    globals_ = new Globals;
    // The queue is set on a wrapper, since setting it on Qt's display proxy would move Qt's later
    // objects to it too. The registry has the queue from birth, so none of its events can land on
    // Qt's.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue_);
    globals_->registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_registry_add_listener(globals_->registry, &Globals::Listener, globals_);
    wl_display_roundtrip_queue(display_, queue_);
}

void* QtConnection::Global(const wl_interface* kind, uint32_t version) {
    if (!globals_) return nullptr;
    const auto it = globals_->offered.find(kind->name);
    if (it == globals_->offered.end()) return nullptr;
    Globals::Offer& o = it->second;
    // The first call fixes the version: offered 4 and asked for 3, it binds 3, and a later call
    // asking for 4 gets that same proxy.
    if (!o.bound)
        o.bound = wl_registry_bind(globals_->registry, o.name, kind, std::min(o.version, version));
    return o.bound;
}

bool QtConnection::Dispatch(bool wait) {
    if (!display_) return false;
    if (wait) return wl_display_roundtrip_queue(display_, queue_) >= 0;
    return wl_display_dispatch_queue_pending(display_, queue_) >= 0;
}

wl_surface* SurfaceOf(QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native || !window || !window->handle() || !QtConnection::Get().Display()) return nullptr;
    return static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window));
}

}  // namespace platform::wayland
