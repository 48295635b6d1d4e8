/*
 * Learns the size of a window's frame in two separate steps over Qt's X connection.
 * RequestFrameExtents sends a message and does not wait for its effect. FrameExtents reads what
 * the property holds at that moment, so nullopt can also mean not answered yet.
 */
#include "WindowFrame.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

#include "X11.h"

namespace ui {

namespace {

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    const xcb_window_t root = g ? g->root : XCB_NONE;
    free(g);
    return root;
}

}  // namespace

void RequestFrameExtents(WId window) {
    xcb_connection_t* c = QtConnection();
    if (!c || !window) return;
    const auto w = static_cast<xcb_window_t>(window);
    const xcb_window_t root = RootOf(c, w);
    if (root == XCB_NONE) return;
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = w;
    request.type = InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    // Messages for the window manager go to the root window with these two masks, which is where
    // the manager listens; the window concerned travels inside the event.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
}

std::optional<QMargins> FrameExtents(WId window) {
    xcb_connection_t* c = QtConnection();
    if (!c || !window) return std::nullopt;
    const xcb_atom_t extents = InternAtom(c, "_NET_FRAME_EXTENTS");
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window), extents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    std::optional<QMargins> margins;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
        const auto* v =
            static_cast<const uint32_t*>(xcb_get_property_value(r));  // left, right, top, bottom
        // The property and QMargins order the sides differently: 1, 2, 30, 4 becomes left 1, top
        // 30, right 2, bottom 4.
        margins = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                           static_cast<int>(v[3]));
    }
    free(r);
    return margins;
}

}  // namespace ui
