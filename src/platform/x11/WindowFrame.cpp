/*
 * Finds out how wide the window manager's frame is on each side of a window. One way just reads
 * the property the window carries; the other first asks the window manager to set it and waits on
 * a second connection for the change. Both end in the same reader, which turns a missing,
 * malformed or all-zero property into no value.
 */
#include "WindowFrame.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <algorithm>

#include "Xcb.h"

namespace platform::x11 {

namespace {

constexpr int Bound = 1000;  // ms for the window manager's answer

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t w) {
    const auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    return g ? g->root : XCB_NONE;
}

std::optional<QMargins> ReadExtents(xcb_connection_t* c, xcb_window_t w, xcb_atom_t extents) {
    const auto r = Own(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // Four 32-bit values make 16 bytes; a property that is absent or shorter gives no value.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16) return std::nullopt;
    const auto* v =
        static_cast<const uint32_t*>(xcb_get_property_value(r.get()));  // left, right, top, bottom
    // QMargins takes left, top, right, bottom, so the middle two swap: 4, 6, 24, 5 becomes
    // QMargins(4, 24, 6, 5).
    const QMargins m(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                     static_cast<int>(v[3]));
    if (m.isNull()) return std::nullopt;
    return m;
}

// Whether the window manager says it answers the request at all: else there is
// nothing to wait for.
bool AnswersRequests(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t request = InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const auto r = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, InternAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes and an atom takes four: 40 bytes are 10 atoms.
    const auto* end = atoms + xcb_get_property_value_length(r.get()) / 4;
    return std::find(atoms, end, request) != end;
}

// A connection of our own: Qt's reader thread takes every event from Qt's.
struct Connection {
    // xcb_connect returns an object even when it fails, so Ok() has to be asked before use, and
    // the destructor disconnects either way.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ~Connection() { xcb_disconnect(c); }
    bool Ok() const { return !xcb_connection_has_error(c); }
};

}  // namespace

std::optional<QMargins> AskFrameExtents(WId window) {
    xcb_connection_t* qt = QtConnection();
    if (!qt || !window) return std::nullopt;
    const auto w = static_cast<xcb_window_t>(window);
    // A round trip on Qt's connection first: the window, and all Qt sent for it,
    // is on the server before our own connection names it.
    const xcb_window_t root = RootOf(qt, w);
    if (root == XCB_NONE) return std::nullopt;
    Connection own;
    if (!own.Ok()) return std::nullopt;
    xcb_connection_t* c = own.c;
    if (!AnswersRequests(c, root)) return std::nullopt;
    const xcb_atom_t extents = InternAtom(c, "_NET_FRAME_EXTENTS");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the request goes out, so that a quick answer cannot slip by unseen. Each
    // client has its own event mask on a window, so Qt's stays as it was.
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = w;
    request.type = InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
    QDeadlineTimer bound(Bound);
    for (;;) {
        // Events xcb has already read sit in its queue, where poll() on the socket would not see
        // them, so the queue is emptied before each sleep.
        while (const auto e = Own(xcb_poll_for_event(c))) {
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(e.get())->atom == extents)
                return ReadExtents(c, w, extents);
        }
        const int left = static_cast<int>(bound.remainingTime());
        // Without the error test a closed socket would wake poll() at once, over and over, until
        // the time ran out.
        if (left <= 0 || xcb_connection_has_error(c)) return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, left);
    }
}

std::optional<QMargins> FrameExtents(WId window) {
    xcb_connection_t* c = QtConnection();
    if (!c || !window) return std::nullopt;
    return ReadExtents(c, static_cast<xcb_window_t>(window), InternAtom(c, "_NET_FRAME_EXTENTS"));
}

}  // namespace platform::x11
