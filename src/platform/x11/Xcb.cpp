#include "Xcb.h"

#include <QGuiApplication>

namespace platform::x11 {

xcb_connection_t* QtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const std::string& name) {
    const auto r = Own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void RoundTrip(xcb_connection_t* c) { Own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

int ScreenNumber() {
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string d(display);
        const auto dot = d.rfind('.');
        if (dot != std::string::npos && dot > d.rfind(':')) screen = std::atoi(d.c_str() + dot + 1);
    }
    return screen;
}

xcb_screen_t* RootScreen(xcb_connection_t* c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int n = ScreenNumber(); n > 0 && it.rem > 1; --n) xcb_screen_next(&it);
    return it.data;
}

}  // namespace platform::x11
