#include "Focus.h"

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

// A window shown and hidden again at once (the main window does so at start-up and
// after the editor or the About box closes) may still be mapped by a busy window
// manager after that: it gives the window the focus, then withdraws it, and the
// focus falls back to the root. Qt would take the focus for its own and, hearing of
// no other after it, call the application inactive and close an open menu. The
// focus on a window Qt has hidden never reaches Qt, nor does its loss.
class HiddenWindowFocus : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        const int kind = e->response_type & ~0x80;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT) return false;
        const xcb_window_t window = reinterpret_cast<const xcb_focus_in_event_t*>(e)->event;
        if (kind == XCB_FOCUS_IN) {
            if (!HiddenWindowOfOurs(window)) {
                if (window == ignored_) ignored_ = XCB_NONE;  // Qt hears of this focus
                return false;
            }
            ignored_ = window;
            return true;
        }
        if (window != ignored_) return false;
        ignored_ = XCB_NONE;
        return true;
    }

private:
    xcb_window_t ignored_ = XCB_NONE;  // has the focus that Qt did not hear of
};

}  // namespace

bool FocusLossPending() {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    xcb_connection_t* c = QtConnection();
    if (!c) return false;
    const auto r = Own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!r) return false;
    const xcb_window_t focus = r->focus;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->handle() && w->isVisible() && w->winId() == focus) return false;
    return true;
}

void IgnoreFocusOnHiddenWindows() {
    static HiddenWindowFocus filter;
    qApp->installNativeEventFilter(&filter);
}

}  // namespace platform::x11
