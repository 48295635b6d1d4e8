#include "PointerHold.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>

#include "Xcb.h"

Q_DECLARE_LOGGING_CATEGORY(lcUncovered)

namespace platform::x11 {

namespace {

// Should the window never show, the pointer is free again after this.
constexpr std::chrono::milliseconds LongestHold{3000};

class PointerHold : public QObject, public QAbstractNativeEventFilter {
public:
    static PointerHold& Instance() {
        static auto* hold = new PointerHold(QCoreApplication::instance());
        return *hold;
    }

    void Hold(QWidget* window) {
        xcb_connection_t* c = QtConnection();
        if (!c || !window) return;
        const xcb_window_t root = RootScreen(c)->root;
        // Everything the pointer does is ours, reported on the root, whatever lies
        // under it; a pointer another program holds is left to it. Not waited for:
        // a grab refused brings no event on the root.
        const uint16_t events =
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
        xcb_discard_reply(c, xcb_grab_pointer(c, 0, root, events, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                              XCB_NONE, XCB_NONE, XCB_CURRENT_TIME)
                                 .sequence);
        xcb_flush(c);
        c_ = c;
        root_ = root;
        target_ = window;
        held_ = true;
        pressed_ = 0;
        bound_.start();
        qCDebug(lcUncovered) << "pointer held until the window shows";
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (!target_ || type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        const uint8_t kind = e->response_type & 0x7f;
        const auto window = static_cast<xcb_window_t>(target_->internalWinId());
        if (!target_->isVisible() || !window) {  // it went without showing
            Release();
            target_ = nullptr;
            return false;
        }
        if (kind == XCB_MAP_NOTIFY) {
            // On the screen: from now on it gets the pointer's events itself. Those
            // reported on the root until the server lets go are still handed on.
            if (reinterpret_cast<xcb_map_notify_event_t*>(e)->window == window) Release();
            return false;
        }
        if (kind != XCB_BUTTON_PRESS && kind != XCB_BUTTON_RELEASE && kind != XCB_MOTION_NOTIFY)
            return false;
        // The three have the same layout.
        auto* p = reinterpret_cast<xcb_button_press_event_t*>(e);
        if (p->event != root_) return false;
        if (kind != XCB_MOTION_NOTIFY) {
            const std::uint32_t button = p->detail < 32 ? 1u << p->detail : 0;
            if (kind == XCB_BUTTON_PRESS) {
                pressed_ |= button;
            } else if (pressed_ & button) {
                pressed_ &= ~button;
            } else {
                return true;  // held since before the hold: its release goes nowhere
            }
        }
        const auto at = Own(xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, root_, window, p->root_x, p->root_y), nullptr));
        if (!at) return false;
        if (kind == XCB_BUTTON_PRESS) qCDebug(lcUncovered) << "a press while held, handed to the window";
        p->event = window;
        p->child = XCB_NONE;
        p->event_x = at->dst_x;
        p->event_y = at->dst_y;
        p->same_screen = 1;
        return false;
    }

private:
    explicit PointerHold(QObject* owner) : QObject(owner) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        bound_.setSingleShot(true);
        bound_.setInterval(LongestHold);
        connect(&bound_, &QTimer::timeout, this, [this] { Release(); });
    }

    void Release() {
        bound_.stop();  // an idle program does not wake up for it
        if (!held_) return;
        held_ = false;
        xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    QPointer<QWidget> target_;
    bool held_ = false;
    std::uint32_t pressed_ = 0;  // buttons pressed while held, by bit
    QTimer bound_;
};

}  // namespace

void HoldPointerUntilShown(QWidget* window) { PointerHold::Instance().Hold(window); }

}  // namespace platform::x11
