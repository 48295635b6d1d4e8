#include "CoverDesktop.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Xcb.h"

namespace platform::x11 {

namespace {

std::vector<xcb_atom_t> Atoms(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    auto r = Own(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->format != 32) return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(r.get()) / 4);
}

// A window's root is fixed when it is made: asked of the server once per window.
xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t w) {
    static xcb_connection_t* known = nullptr;
    static std::map<xcb_window_t, xcb_window_t> roots;  // a few windows of ours
    if (known != c || roots.size() > 16) {
        roots.clear();
        known = c;
    }
    if (const auto it = roots.find(w); it != roots.end()) return it->second;
    auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g) return XCB_NONE;
    roots.emplace(w, g->root);
    return g->root;
}

// Top, bottom, left and right: the monitors whose edges the window's edges go to.
std::array<uint32_t, 4> Edges(const std::vector<QRect>& monitors) {
    std::array<uint32_t, 4> edges{};
    for (uint32_t i = 0; i < monitors.size(); ++i) {
        const QRect& m = monitors[i];
        if (m.top() < monitors[edges[0]].top()) edges[0] = i;
        if (m.bottom() > monitors[edges[1]].bottom()) edges[1] = i;
        if (m.left() < monitors[edges[2]].left()) edges[2] = i;
        if (m.right() > monitors[edges[3]].right()) edges[3] = i;
    }
    return edges;
}

// Asked as a window is shown, while the server may still be busy with what the
// last window left: only what cannot be known without it goes to the server.
struct Hints {
    xcb_connection_t* c;
    xcb_window_t window;
    xcb_atom_t state, fullScreen, above, fullScreenMonitors;

    static std::optional<Hints> For(WId window) {
        xcb_connection_t* c = QtConnection();
        if (!c || !window) return std::nullopt;
        return Hints{c,
                     static_cast<xcb_window_t>(window),
                     InternAtom(c, "_NET_WM_STATE"),
                     InternAtom(c, "_NET_WM_STATE_FULLSCREEN"),
                     InternAtom(c, "_NET_WM_STATE_ABOVE"),
                     InternAtom(c, "_NET_WM_FULLSCREEN_MONITORS")};
    }

    // Full screen spans the desktop: it has one monitor, or the window manager
    // takes the monitors to span.
    bool Spans(const std::vector<QRect>& monitors) const {
        if (monitors.size() <= 1) return true;
        const xcb_window_t root = RootOf(c, window);
        if (root == XCB_NONE) return false;
        const std::vector<xcb_atom_t> supported = Atoms(c, root, InternAtom(c, "_NET_SUPPORTED"));
        return std::find(supported.begin(), supported.end(), fullScreenMonitors) != supported.end();
    }
};

}  // namespace

void AskToCover(WId window, const std::vector<QRect>& monitors, bool cover) {
    const std::optional<Hints> h = Hints::For(window);
    if (!h) return;
    const bool fullScreen = cover && h->Spans(monitors);
    // Qt merges its own states into what the window holds when it maps it.
    std::vector<xcb_atom_t> states = Atoms(h->c, h->window, h->state);
    std::erase_if(states, [&](xcb_atom_t a) { return a == h->fullScreen || a == h->above; });
    if (cover) states.push_back(h->above);
    if (fullScreen) states.push_back(h->fullScreen);
    if (states.empty())
        xcb_delete_property(h->c, h->window, h->state);
    else
        xcb_change_property(h->c, XCB_PROP_MODE_REPLACE, h->window, h->state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(states.size()), states.data());
    if (fullScreen && monitors.size() > 1) {
        const std::array<uint32_t, 4> edges = Edges(monitors);
        xcb_change_property(h->c, XCB_PROP_MODE_REPLACE, h->window, h->fullScreenMonitors,
                            XCB_ATOM_CARDINAL, 32, 4, edges.data());
    } else {
        xcb_delete_property(h->c, h->window, h->fullScreenMonitors);
    }
    xcb_flush(h->c);
}

void SpanMonitors(WId window, const std::vector<QRect>& monitors) {
    if (monitors.size() <= 1) return;
    const std::optional<Hints> h = Hints::For(window);
    if (!h || !h->Spans(monitors)) return;
    const std::array<uint32_t, 4> edges = Edges(monitors);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = h->window;
    request.type = h->fullScreenMonitors;
    std::copy(edges.begin(), edges.end(), request.data.data32);
    request.data.data32[4] = 1;  // an ordinary application
    xcb_send_event(h->c, 0, RootOf(h->c, h->window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(h->c);
}

std::optional<QPoint> WhereOnScreen(WId window) {
    xcb_connection_t* c = QtConnection();
    if (!c || !window) return std::nullopt;
    const auto w = static_cast<xcb_window_t>(window);
    const xcb_window_t root = RootOf(c, w);
    if (root == XCB_NONE) return std::nullopt;
    auto r = Own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
    if (!r) return std::nullopt;
    return QPoint(r->dst_x, r->dst_y);
}

}  // namespace platform::x11
