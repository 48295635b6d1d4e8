#pragma once
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::x11 {

// What xcb hands over (a reply, an event), freed with its owner.
struct FreeXcb {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeXcb>;
template <typename T>
Reply<T> Own(T* p) {
    return Reply<T>(p);
}

// Qt's own connection to the X server.
xcb_connection_t* QtConnection();

// The atom of that name, XCB_ATOM_NONE if the server does not answer.
xcb_atom_t InternAtom(xcb_connection_t* c, const std::string& name);

// Returns once the server has handled everything asked of it on `c` so far.
void RoundTrip(xcb_connection_t* c);

// The screen that DISPLAY names ("host:0.N": N), and that screen of `c`.
int ScreenNumber();
xcb_screen_t* RootScreen(xcb_connection_t* c);

}  // namespace platform::x11
