#pragma once
#include <cstdint>

struct wl_display;
struct wl_event_queue;
struct wl_interface;
struct wl_surface;
class QWindow;

namespace platform::wayland {

// Qt's own connection to the compositor, for objects of ours that belong with Qt's
// surfaces. Their events wait in a queue of ours until we take them: Qt's thread
// reads the connection.
class QtConnection {
public:
    // The one connection; its display is null off Qt's Wayland platform.
    static QtConnection& Get();

    wl_display* Display() const { return display_; }
    wl_event_queue* Queue() const { return queue_; }
    // The compositor's global of that interface, bound once at up to `version`,
    // its events on our queue; null where the compositor has none.
    void* Global(const wl_interface* kind, uint32_t version);
    // Handles what came for us; a round trip first when `wait`. False when the
    // connection broke.
    bool Dispatch(bool wait);

private:
    QtConnection();

    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    struct Globals;
    Globals* globals_ = nullptr;
};

// The wl_surface Qt made for the window; null while it has none (not shown).
wl_surface* SurfaceOf(QWindow* window);

}  // namespace platform::wayland
