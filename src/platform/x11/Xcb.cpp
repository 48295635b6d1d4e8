/*
 * Gives the X11 code Qt's connection, atoms by name and the screen DISPLAY names. Atoms found on
 * Qt's connection are remembered across calls; on another connection each lookup is a round trip
 * to the server.
 */
#include "Xcb.h"

#include <QGuiApplication>
#include <map>

namespace platform::x11 {

// Null when Qt runs on a platform other than X11, so callers test it first.
xcb_connection_t* QtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const std::string& name) {
    // An atom lasts as long as the server: on Qt's connection each name is asked
    // once, not at every showing of a window, when the server may be busy.
    static xcb_connection_t* known = nullptr;
    static std::map<std::string, xcb_atom_t> atoms;
    const bool kept = c && c == QtConnection();
    if (kept) {
        if (known != c) {
            atoms.clear();
            known = c;
        }
        if (const auto it = atoms.find(name); it != atoms.end()) return it->second;
    }
    const auto r = Own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    // A failed lookup is not kept, so the next call asks again.
    if (kept && atom != XCB_ATOM_NONE) atoms.emplace(name, atom);
    return atom;
}

// The server handles a client's requests in order, so a reply to this one means the earlier ones
// are done; its content is dropped.
void RoundTrip(xcb_connection_t* c) { Own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

int ScreenNumber() {
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string d(display);
        const auto dot = d.rfind('.');
        // Only a dot after the last colon counts: ":0.1" gives 1, "my.host:0" gives 0.
        if (dot != std::string::npos && dot > d.rfind(':')) screen = std::atoi(d.c_str() + dot + 1);
    }
    return screen;
}

xcb_screen_t* RootScreen(xcb_connection_t* c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A number past the last screen stops at the last one.
    for (int n = ScreenNumber(); n > 0 && it.rem > 1; --n) xcb_screen_next(&it);
    return it.data;
}

}  // namespace platform::x11
