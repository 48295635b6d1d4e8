#include "DamageWatch.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <thread>

#include "PopupWatch.h"
#include "Xcb.h"
#include "platform/QuietTime.h"

namespace platform::x11 {

namespace {

using std::chrono::milliseconds;

// A connection of our own for the damage reports: Qt reads the events of its
// connection on a thread of its own, these we read here while the loop waits.
struct DamageWatch {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    uint8_t firstEvent = 0;

    DamageWatch() {
        int screen = 0;
        c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c)) return;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
        if (!ext || !ext->present) return;
        // The server speaks damage to us only once we have said which version we know.
        Own(xcb_damage_query_version_reply(
            c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
        firstEvent = ext->first_event;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (; it.rem && screen > 0; --screen) xcb_screen_next(&it);
        if (it.rem) root = it.data->root;
    }
    bool Usable() const { return root != XCB_NONE && !xcb_connection_has_error(c); }

    // Takes in what has arrived; true if anything was drawn.
    bool Drain(xcb_damage_damage_t damage) {
        bool drawn = false;
        while (const auto e = Own(xcb_poll_for_event(c))) {
            // Reports of an earlier wait's damage object may still come in.
            if ((e->response_type & 0x7f) == firstEvent + XCB_DAMAGE_NOTIFY &&
                reinterpret_cast<xcb_damage_notify_event_t*>(e.get())->damage == damage) {
                drawn = true;
                // Empty again, so that the next drawing is reported too.
                xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
            }
        }
        xcb_flush(c);
        return drawn;
    }
};

DamageWatch& Watch() {
    static DamageWatch watch;
    return watch;
}

// What our own windows show comes back only when they paint, and the loop that
// would deliver their exposures is not running meanwhile.
void RepaintOwnWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized()) w->repaint();
}

}  // namespace

void WaitForScreenAtRest(const std::function<void()>& read) {
    xcb_connection_t* qt = QtConnection();
    if (!qt) {
        if (read) read();
        return;
    }
    RepaintOwnWindows();
    RoundTrip(qt);  // everything we have asked of the server, unmaps included, is done
    WaitForUncoveredRepaint();
    DamageWatch& watch = Watch();
    if (!watch.Usable()) {
        if (read) read();
        return;
    }

    const xcb_damage_damage_t damage = xcb_generate_id(watch.c);
    // A new damage object reports the whole root at once; that only starts the quiet time.
    xcb_damage_create(watch.c, damage, watch.root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(watch.c);
    const auto destroy = qScopeGuard([&] {  // also when a read fails
        xcb_damage_destroy(watch.c, damage);
        xcb_flush(watch.c);
    });
    auto drawn = [&](milliseconds upTo) {
        if (watch.Drain(damage)) return true;
        if (xcb_connection_has_error(watch.c)) {
            std::this_thread::sleep_for(upTo);  // nothing more will be reported
            return false;
        }
        if (upTo.count() == 0) {
            RoundTrip(watch.c);
        } else {
            pollfd fd{xcb_get_file_descriptor(watch.c), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(upTo.count()));
        }
        return watch.Drain(damage);
    };
    // A report is followed by our subtraction, which takes in silently whatever is
    // drawn until the server gets to it: a read comes only after that.
    auto readAfterReports = [&] {
        RoundTrip(watch.c);
        read();
    };
    WaitUntilQuiet(RestClock::now, drawn, QuietMs, LongestMs,
                   read ? std::function<void()>(readAfterReports) : std::function<void()>());
}

}  // namespace platform::x11
