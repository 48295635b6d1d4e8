/*
 * Gives the X code its connection and its atoms, using Qt's connection so that no second one is
 * opened.
 */
#include "X11.h"

#include <QGuiApplication>
#include <cstdlib>

namespace ui {

xcb_connection_t* QtConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const std::string& name) {
    // The 0 lets the server create a missing atom. The reply is malloced, hence the free below.
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

}  // namespace ui
