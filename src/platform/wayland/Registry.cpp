/*
 * Asks the compositor over a short-lived connection of its own, apart from Qt's, whether it offers
 * an interface: the registry listener marks a Search on the caller's stack during one round trip.
 */
#include "Registry.h"

#include <wayland-client.h>

#include <cstring>

namespace platform::wayland {

namespace {

struct Search {
    const std::string* interface;
    bool found = false;
};

void Global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    auto* s = static_cast<Search*>(data);
    if (*s->interface == interface) s->found = true;
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener Listener = {Global, GlobalRemove};

}  // namespace

bool CompositorOffers(const std::string& interface) {
    // Null means the display named by the environment; when none can be reached, the answer is
    // false.
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return false;
    Search search{&interface};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &Listener, &search);
    // One round trip: the compositor sends every global before it answers.
    wl_display_roundtrip(display);
    // The registry goes first, as destroying a proxy still needs its display.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return search.found;
}

}  // namespace platform::wayland
