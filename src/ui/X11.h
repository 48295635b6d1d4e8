#pragma once
#include <xcb/xcb.h>

#include <string>

namespace ui {

// Qt's own connection to the X server; null on other platforms (the headless tests).
xcb_connection_t* QtConnection();

// The atom of that name, XCB_ATOM_NONE if the server does not answer.
xcb_atom_t InternAtom(xcb_connection_t* c, const std::string& name);

}  // namespace ui
