#include "PopupWatch.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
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

// How long the watch of a window that went is kept for a wait that may follow.
constexpr milliseconds KeptAfterHiding{1000};
// The compositor is not a client with windows of its own under the place: no
// client's ids start at 0, which the server keeps for itself (the root).
constexpr std::uint32_t CompositorOwner = 0;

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

// The child of the root that holds `window`: the window manager's frame around it,
// or the window itself; none if it is gone.
xcb_window_t TopLevel(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    for (;;) {
        const auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return XCB_NONE;
        if (tree->parent == root) return window;
        window = tree->parent;
    }
}

bool Viewable(xcb_connection_t* c, xcb_window_t window) {
    const auto a = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// One going of a window of ours: a connection of our own, which hears in the
// server's order that the window went, the exposures of the windows under it, the
// answers to our pings and every drawing on the screen. Closing it drops all it
// asked for.
class PlaceWatch {
public:
    // Exposures: the owners of the windows under the place repaint it (no
    // compositor); else the compositor does.
    enum class Kind { Exposures, Compositor };

    PlaceWatch(xcb_window_t window, Kind kind) : kind_(kind) {
        const auto start = RepaintClock::now();
        int screen = 0;
        c_ = xcb_connect(nullptr, &screen);
        root_ = Root(screen);
        if (root_ == XCB_NONE) return;
        const auto protocols = xcb_intern_atom(c_, 0, 12, "WM_PROTOCOLS");
        const auto ping = xcb_intern_atom(c_, 0, 12, "_NET_WM_PING");
        wmProtocols_ = Atom(protocols);
        netWmPing_ = Atom(ping);
        topLevel_ = TopLevel(c_, window, root_);
        if (topLevel_ == XCB_NONE || !Viewable(c_, topLevel_)) return;  // it uncovers nothing

        // Heard of from here on: that it goes (its unmapping, a child of the root),
        // the answers to pings (sent to the root), and every drawing, one rectangle
        // each, also where something was drawn before.
        const uint32_t substructure = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &substructure);
        place_ = UncoveredPlace(Bounds(c_, topLevel_, root_));
        if (place_.Place().isEmpty()) return;
        damage_ = xcb_generate_id(c_);
        xcb_damage_create(c_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        int owners = 0;
        if (kind_ == Kind::Exposures) owners = AskForExposures();
        platform::x11::RoundTrip(c_);
        usable_ = !xcb_connection_has_error(c_);
        if (!usable_) return;
        qCDebug(lcUncovered).nospace()
            << "watching " << place_.Place()
            << (kind_ == Kind::Compositor ? " for the compositor" : " for the owners beneath") << ", "
            << owners << " owners that want exposures, " << pingWindows_.size()
            << " of them answering pings; looked in "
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
    Kind WatchKind() const { return kind_; }
    UncoveredPlace& Place() { return place_; }

    // Takes in what has come.
    void Take() {
        while (const auto event = Own(xcb_poll_for_event(c_))) {
            xcb_generic_event_t* e = event.get();
            const auto now = RepaintClock::now();
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_EXPOSE) {
                const auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
                const auto it = origins_.find(x->window);
                if (it != origins_.end()) {
                    const std::uint32_t owner = x->window & ~idMask_;
                    place_.Exposed(
                        owner, pingWindows_.count(owner) ? Repainter::AnsweringProgram : Repainter::Program,
                        QRect(it->second + QPoint(x->x, x->y), QSize(x->width, x->height)), now);
                }
            } else if (type == XCB_UNMAP_NOTIFY) {
                if (reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == topLevel_) Gone(now);
            } else if (type == XCB_DESTROY_NOTIFY) {
                if (reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == topLevel_) Gone(now);
            } else if (type == damageEvent_) {
                const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                if (d->damage == damage_)
                    place_.Drawn(QRect(d->area.x, d->area.y, d->area.width, d->area.height), now);
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->window == root_ && m->type == wmProtocols_ && m->format == 32 &&
                    m->data.data32[0] == netWmPing_)
                    place_.Answered(m->data.data32[2] & ~idMask_, now);
            }
        }
    }

    // Waits up to `t` for more to come; with t zero, takes in all the server has
    // done until now.
    void Receive(milliseconds t) {
        Take();
        if (!Usable()) {
            std::this_thread::sleep_for(t);  // nothing more will come
            return;
        }
        if (t.count() == 0) {
            platform::x11::RoundTrip(c_);
        } else {
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(t.count()));
        }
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

    xcb_atom_t Atom(xcb_intern_atom_cookie_t cookie) {
        const auto r = Own(xcb_intern_atom_reply(c_, cookie, nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Asks for the exposures of the windows under the place where an owner wants
    // them: elsewhere the server's fill is all there will be, and asking there too
    // changes nothing for anyone. Not of the root, whose exposures nobody answers
    // (a window manager may ask for them), nor of our own windows, which we repaint
    // ourselves before waiting. Returns how many owners there are.
    int AskForExposures() {
        std::vector<Beneath> under;
        WindowsUnder(c_, Beneath{root_, QPoint(0, 0), false}, place_.Place(), topLevel_, under);
        const std::uint32_t ours = QtConnection() ? xcb_get_setup(QtConnection())->resource_id_base : 0;
        const uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
        std::map<std::uint32_t, bool> owners;
        std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> protocols;
        for (const Beneath& w : under) {
            const std::uint32_t owner = w.id & ~idMask_;
            if (owner == ours) continue;
            // The toplevels that answer pings say so here; any window of an owner may.
            protocols.emplace_back(w.id, xcb_get_property(c_, 0, w.id, wmProtocols_, XCB_ATOM_ATOM, 0, 32));
            if (!w.exposures) continue;
            xcb_change_window_attributes(c_, w.id, XCB_CW_EVENT_MASK, &exposure);
            origins_[w.id] = w.origin;
            owners[owner] = true;
        }
        for (const auto& [id, cookie] : protocols) {
            const auto reply = Own(xcb_get_property_reply(c_, cookie, nullptr));
            const std::uint32_t owner = id & ~idMask_;
            if (!reply || reply->format != 32 || !owners.count(owner)) continue;
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            const int n = xcb_get_property_value_length(reply.get()) / 4;
            for (int i = 0; i < n; ++i)
                if (atoms[i] == netWmPing_) pingWindows_[owner] = id;
        }
        return static_cast<int>(owners.size());
    }

    void Gone(RepaintClock::time_point now) {
        if (place_.Gone()) return;
        place_.WindowGone();
        if (kind_ == Kind::Compositor) {
            place_.Exposed(CompositorOwner, Repainter::Compositor, place_.Place(), now);
            return;
        }
        // A ping goes behind the exposures the server has sent the owner: its answer
        // says the owner has handled them.
        for (const auto& [owner, window] : pingWindows_) {
            xcb_client_message_event_t ping{};
            ping.response_type = XCB_CLIENT_MESSAGE;
            ping.format = 32;
            ping.window = window;
            ping.type = wmProtocols_;
            ping.data.data32[0] = netWmPing_;
            ping.data.data32[1] = XCB_CURRENT_TIME;
            ping.data.data32[2] = window;
            xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
        }
        xcb_flush(c_);
    }

    Kind kind_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t topLevel_ = XCB_NONE;
    xcb_atom_t wmProtocols_ = XCB_ATOM_NONE;
    xcb_atom_t netWmPing_ = XCB_ATOM_NONE;
    uint8_t damageEvent_ = 0;
    uint32_t idMask_ = 0;
    xcb_damage_damage_t damage_ = XCB_NONE;
    bool usable_ = false;
    UncoveredPlace place_{QRect()};
    std::map<xcb_window_t, QPoint> origins_;             // the windows whose exposures count
    std::map<std::uint32_t, xcb_window_t> pingWindows_;  // owners that answer pings, and where
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Watches its window: without a compositor each showing of a popup, with one each
// hiding of a window. The watch goes with the hook, before Qt does.
class WindowHook : public QObject {
public:
    WindowHook(QWidget* window, PlaceWatch::Kind kind) : QObject(window), window_(window), kind_(kind) {
        window_->installEventFilter(this);
    }
    ~WindowHook() override {
        if (latest == this) latest = nullptr;
    }

    // The hook whose watch was made last: the one for the next wait.
    static inline WindowHook* latest = nullptr;
    std::unique_ptr<PlaceWatch> watch;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != window_) return false;
        if (e->type() == QEvent::Show) {
            ++showings_;
            if (kind_ == PlaceWatch::Kind::Exposures) {
                watch.reset();
                // The show event comes before the window is mapped.
                QTimer::singleShot(0, this, [this, showing = showings_] { WatchExposures(showing); });
            } else if (QWindow* handle = window_->windowHandle()) {
                // Told before the window leaves the screen, so that the watch hears of it.
                connect(handle, &QWindow::visibleChanged, this, &WindowHook::VisibleChanged,
                        Qt::UniqueConnection);
            }
        } else if (e->type() == QEvent::Hide && watch) {
            QTimer::singleShot(KeptAfterHiding, this, [this, showing = showings_] {
                if (!watch || showing != showings_) return;
                watch.reset();
                qCDebug(lcUncovered) << "unused, closed";
            });
        }
        return false;
    }

private:
    void WatchExposures(std::uint64_t showing) {
        if (showing != showings_ || !window_->isVisible()) return;
        xcb_connection_t* qt = QtConnection();
        if (!qt || Composited(qt)) return;  // a compositor keeps what the popup covered
        RoundTrip(qt);                      // mapped where it shows
        Keep(std::make_unique<PlaceWatch>(static_cast<xcb_window_t>(window_->winId()), kind_));
    }

    void VisibleChanged(bool visible) {
        if (visible) return;
        xcb_connection_t* qt = QtConnection();
        if (!qt || !Composited(qt) || !window_->internalWinId()) return;
        // Qt has not asked for the unmapping yet: the watch, made at once, hears of it.
        Keep(std::make_unique<PlaceWatch>(static_cast<xcb_window_t>(window_->internalWinId()), kind_));
    }

    void Keep(std::unique_ptr<PlaceWatch> w) {
        watch.reset();
        if (!w->Usable()) return;
        watch = std::move(w);
        latest = this;
    }

    QWidget* window_;
    PlaceWatch::Kind kind_;
    std::uint64_t showings_ = 0;
};

const char* Said(RepaintEnd end) {
    switch (end) {
        case RepaintEnd::NothingToWaitFor:
            return "had nothing to wait for";
        case RepaintEnd::Repainted:
            return "repainted";
        case RepaintEnd::LeftToTheServer:
            return "left to the server's fill";
        case RepaintEnd::Bound:
            return "bound";
    }
    return "";
}

}  // namespace

void WatchWhatPopupUncovers(QWidget* popup) { new WindowHook(popup, PlaceWatch::Kind::Exposures); }

void WatchWhatWindowUncovers(QWidget* window) { new WindowHook(window, PlaceWatch::Kind::Compositor); }

bool WaitForUncoveredRepaint(const QRect& area, const std::function<void()>& read) {
    WindowHook* hook = WindowHook::latest;
    if (!hook || !hook->watch) return false;
    const auto start = RepaintClock::now();
    PlaceWatch& w = *hook->watch;
    w.Receive(milliseconds(0));  // all the server has done is reported
    // A popup still on the screen uncovered nothing yet; a window the compositor
    // shows goes once the window manager takes its frame away.
    if (w.WatchKind() == PlaceWatch::Kind::Exposures && !w.Place().Gone()) return false;
    const std::unique_ptr<PlaceWatch> done = std::move(hook->watch);
    w.Place().ReadFrom(area);
    const RepaintEnd end = WaitUntilRepainted(
        w.Place(), RepaintClock::now, [&w](milliseconds t) { w.Receive(t); }, LongestMs, read);
    const UncoveredPlace::Count c = w.Place().Counted();
    qCDebug(lcUncovered).nospace()
        << "place " << w.Place().Place() << ' ' << Said(end) << " after "
        << std::chrono::duration<double, std::milli>(RepaintClock::now() - start).count()
        << " ms: " << c.all << " drew all their parts, " << c.some << " some, " << c.nothing
        << " nothing; pending " << w.Place().Pending();
    return true;
}

}  // namespace platform::x11
