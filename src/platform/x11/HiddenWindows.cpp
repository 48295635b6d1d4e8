#include "HiddenWindows.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>

#include "Xcb.h"

namespace platform::x11 {

namespace {

bool HiddenWindowOfOurs(xcb_window_t window) {
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->handle() && w->winId() == window) return !w->isVisible();
    return false;
}

// What ICCCM asks of a client that withdraws a window: unmapped, and the window
// manager told so.
void Withdraw(xcb_window_t window) {
    xcb_connection_t* c = QtConnection();
    const xcb_screen_t* screen = c ? RootScreen(c) : nullptr;
    if (!screen) return;
    const xcb_window_t root = screen->root;
    xcb_unmap_window(c, window);
    xcb_unmap_notify_event_t e{};
    e.response_type = XCB_UNMAP_NOTIFY;
    e.event = root;
    e.window = window;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

// A window shown and hidden again at once (the main window does so at start-up and
// after the editor or the About box closes) is mapped by a busy window manager only
// after that. fluxbox maps it, gives it the focus, then withdraws it, and the focus
// falls back to the root; xfwm4 keeps it on the screen. So a window Qt has hidden
// is withdrawn again when it is mapped all the same. Its focus meanwhile never
// reaches Qt, nor does its loss: Qt would take the focus for its own and, hearing
// of no other after it (an open menu gets a FocusIn of pointer detail, which Qt
// ignores), call the application inactive and close the menu.
class HiddenWindows : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        switch (e->response_type & ~0x80) {
            case XCB_MAP_NOTIFY: {
                const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
                if (m->event != m->window || !HiddenWindowOfOurs(m->window)) return false;
                Withdraw(m->window);
                return true;
            }
            case XCB_FOCUS_IN: {
                const xcb_window_t window = reinterpret_cast<const xcb_focus_in_event_t*>(e)->event;
                if (!HiddenWindowOfOurs(window)) {
                    if (window == unheard_) unheard_ = XCB_NONE;  // Qt hears of this focus
                    return false;
                }
                unheard_ = window;
                return true;
            }
            case XCB_FOCUS_OUT: {
                const xcb_window_t window = reinterpret_cast<const xcb_focus_out_event_t*>(e)->event;
                if (window != unheard_) return false;
                unheard_ = XCB_NONE;
                return true;
            }
            default:
                return false;
        }
    }

private:
    xcb_window_t unheard_ = XCB_NONE;  // has a focus that Qt did not hear of
};

}  // namespace

void KeepHiddenWindowsHidden() {
    static HiddenWindows filter;
    qApp->installNativeEventFilter(&filter);
}

}  // namespace platform::x11
