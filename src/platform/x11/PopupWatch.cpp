#include "PopupWatch.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <QEvent>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Screen.h"
#include "Xcb.h"
#include "platform/QuietTime.h"
#include "platform/Uncovered.h"

// Off unless asked for: QT_LOGGING_RULES="tarnpixel.uncovered.debug=true".
Q_LOGGING_CATEGORY(lcUncovered, "tarnpixel.uncovered", QtInfoMsg)

namespace platform::x11 {

namespace {

using std::chrono::milliseconds;

// How long the watch of a popup that went is kept for a wait that may follow.
constexpr milliseconds KeptAfterHiding{1000};

struct Beneath {
    xcb_window_t id;
    QPoint origin;   // the top-left corner inside its border, screen coordinates
    bool exposures;  // some client wants its exposures
};

// The viewable windows below `parent` that reach into `place`, at every depth.
void WindowsUnder(xcb_connection_t* c, const Beneath& parent, const QRect& place, xcb_window_t leaveOut,
                  std::vector<Beneath>& found) {
    const auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, parent.id), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    std::vector<Beneath> within;
    for (int i = 0; i < count; ++i) {
        const auto a = Own(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        const auto g = Own(xcb_get_geometry_reply(c, geometries[i], nullptr));
        if (a && g && children[i] != leaveOut && a->map_state == XCB_MAP_STATE_VIEWABLE &&
            a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            const QPoint corner = parent.origin + QPoint(g->x, g->y);
            const int border = g->border_width;
            const QRect outer(corner, QSize(g->width + 2 * border, g->height + 2 * border));
            if (outer.intersects(place))
                within.push_back({children[i], corner + QPoint(border, border),
                                  (a->all_event_masks & XCB_EVENT_MASK_EXPOSURE) != 0});
        }
    }
    for (const Beneath& w : within) {
        found.push_back(w);
        WindowsUnder(c, w, place, leaveOut, found);
    }
}

// Where the window lies on the screen, its border included; empty if it is gone.
QRect Bounds(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    const auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    const auto at =
        Own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!g || !at) return QRect();
    const int border = g->border_width;
    return QRect(at->dst_x - border, at->dst_y - border, g->width + 2 * border, g->height + 2 * border);
}

bool WantsExposures(xcb_connection_t* c, xcb_window_t window) {
    const auto a = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return a && (a->all_event_masks & XCB_EVENT_MASK_EXPOSURE);
}

// One showing of a popup: a connection of our own, which hears in the server's
// order that the popup went, the exposures of the windows under it and every
// drawing on the screen. Closing it drops all it asked for.
class PlaceWatch {
public:
    PlaceWatch(xcb_window_t popup, std::uint64_t showing) : popup_(popup), showing_(showing) {
        const auto start = RepaintClock::now();
        int screen = 0;
        c_ = xcb_connect(nullptr, &screen);
        const xcb_window_t root = Root(screen);
        if (root == XCB_NONE) return;

        // Heard of from here on: first that it goes, then what that uncovers.
        const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, popup_, XCB_CW_EVENT_MASK, &structure);
        place_ = UncoveredPlace(Bounds(c_, popup_, root));
        if (place_.Place().isEmpty()) return;
        // Every drawing, one rectangle each, also where something was drawn before.
        damage_ = xcb_generate_id(c_);
        xcb_damage_create(c_, damage_, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // Only where an owner wants exposures: elsewhere the server's fill is all
        // there will be. Asking for them there too changes nothing for anyone.
        std::vector<Beneath> under{{root, QPoint(0, 0), WantsExposures(c_, root)}};
        WindowsUnder(c_, under.front(), place_.Place(), popup_, under);
        const uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
        for (const Beneath& w : under)
            if (w.exposures) {
                xcb_change_window_attributes(c_, w.id, XCB_CW_EVENT_MASK, &exposure);
                origins_[w.id] = w.origin;
            }
        platform::x11::RoundTrip(c_);
        usable_ = !xcb_connection_has_error(c_);
        if (!usable_) return;
        qCDebug(lcUncovered).nospace()
            << "watching " << place_.Place() << " over " << under.size() << " windows, " << origins_.size()
            << " of them with owners that want exposures; looked in "
            << std::chrono::duration<double, std::milli>(RepaintClock::now() - start).count() << " ms";
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Take(); });
    }

    ~PlaceWatch() {
        notifier_.reset();
        xcb_disconnect(c_);
    }

    PlaceWatch(const PlaceWatch&) = delete;
    PlaceWatch& operator=(const PlaceWatch&) = delete;

    bool Usable() const { return usable_ && !xcb_connection_has_error(c_); }
    std::uint64_t Showing() const { return showing_; }
    const UncoveredPlace& Place() const { return place_; }

    // Takes in what has come; after a round trip, everything the server did before it.
    void Take() {
        while (const auto event = Own(xcb_poll_for_event(c_))) {
            xcb_generic_event_t* e = event.get();
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_EXPOSE) {
                const auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
                const auto it = origins_.find(x->window);
                if (it != origins_.end())
                    place_.Exposed(x->window & ~idMask_,
                                   QRect(it->second + QPoint(x->x, x->y), QSize(x->width, x->height)));
            } else if (type == XCB_UNMAP_NOTIFY) {
                if (reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == popup_) place_.PopupGone();
            } else if (type == damageEvent_) {
                const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                if (d->damage == damage_)
                    place_.Drawn(QRect(d->area.x, d->area.y, d->area.width, d->area.height));
            }
        }
    }

    void RoundTrip() { platform::x11::RoundTrip(c_); }

    // Waits up to `t` for more to come.
    void Receive(milliseconds t) {
        Take();
        if (t.count() == 0) return;
        if (!Usable()) {
            std::this_thread::sleep_for(t);  // nothing more will come
            return;
        }
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(t.count()));
        Take();
    }

private:
    // The root of the screen, once the server speaks damage to us; none if it cannot.
    xcb_window_t Root(int screen) {
        if (xcb_connection_has_error(c_)) return XCB_NONE;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_damage_id);
        if (!ext || !ext->present) return XCB_NONE;
        // The server speaks damage to us only once we have said which version we know.
        Own(xcb_damage_query_version_reply(
            c_, xcb_damage_query_version(c_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
        damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
        // Every client has the same mask for its ids; the rest tells which client made a window.
        idMask_ = xcb_get_setup(c_)->resource_id_mask;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (; it.rem && screen > 0; --screen) xcb_screen_next(&it);
        return it.rem ? it.data->root : XCB_NONE;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t popup_;
    std::uint64_t showing_;
    uint8_t damageEvent_ = 0;
    uint32_t idMask_ = 0;
    xcb_damage_damage_t damage_ = XCB_NONE;
    bool usable_ = false;
    UncoveredPlace place_{QRect()};
    std::map<xcb_window_t, QPoint> origins_;  // the windows whose exposures count
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Watches each showing of its popup; the watch goes with the hook, before Qt does.
class PopupHook : public QObject {
public:
    explicit PopupHook(QWidget* popup) : QObject(popup), popup_(popup) { popup_->installEventFilter(this); }
    ~PopupHook() override {
        if (lastShown == this) lastShown = nullptr;
    }

    // The hook of the popup that showed last.
    static inline PopupHook* lastShown = nullptr;
    std::unique_ptr<PlaceWatch> watch;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != popup_) return false;
        if (e->type() == QEvent::Show) {
            lastShown = this;
            watch.reset();
            // The show event comes before the window is mapped.
            QTimer::singleShot(0, this, [this, showing = ++showings_] { Watch(showing); });
        } else if (e->type() == QEvent::Hide) {
            QTimer::singleShot(KeptAfterHiding, this, [this, showing = showings_] {
                if (!watch || watch->Showing() != showing) return;
                watch.reset();
                qCDebug(lcUncovered) << "unused, closed";
            });
        }
        return false;
    }

private:
    void Watch(std::uint64_t showing) {
        if (showing != showings_ || !popup_->isVisible()) return;
        xcb_connection_t* qt = QtConnection();
        if (!qt || Composited(qt)) return;  // a compositor keeps what the popup covered
        RoundTrip(qt);                      // mapped where it shows
        auto w = std::make_unique<PlaceWatch>(static_cast<xcb_window_t>(popup_->winId()), showing);
        if (w->Usable()) watch = std::move(w);
    }

    QWidget* popup_;
    std::uint64_t showings_ = 0;
};

}  // namespace

void WatchWhatPopupUncovers(QWidget* popup) { new PopupHook(popup); }

void WaitForUncoveredRepaint() {
    if (!PopupHook::lastShown) return;
    std::unique_ptr<PlaceWatch>& watch = PopupHook::lastShown->watch;
    if (!watch) return;
    const auto start = RepaintClock::now();
    watch->RoundTrip();  // all the server has done is reported
    watch->Take();
    if (!watch->Place().Gone()) return;  // still on the screen
    PlaceWatch& w = *watch;
    const RepaintEnd end = WaitUntilRepainted(
        w.Place(), RepaintClock::now, [&w](milliseconds t) { w.Receive(t); }, LongestMs);
    qCDebug(lcUncovered).nospace()
        << "place " << w.Place().Place() << (end == RepaintEnd::Repainted ? " repainted" : " bound")
        << " after " << std::chrono::duration<double, std::milli>(RepaintClock::now() - start).count()
        << " ms, pending " << w.Place().Pending();
    watch.reset();
}

}  // namespace platform::x11
