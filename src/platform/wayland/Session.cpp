/*
 * Puts a session together from its screen, window system and clipboard; the grabber, found or
 * given, is moved into the window system, which then owns it.
 */
#include "Session.h"

#include "Clipboard.h"
#include "Grabbers.h"
#include "Screen.h"
#include "WindowSystem.h"

namespace platform::wayland {

Session NewSession() { return NewSession(FindGrabber()); }

Session NewSession(std::unique_ptr<ScreenGrabber> grabber) {
    Session session;
    session.screen = std::make_unique<Screen>();
    session.windows = std::make_unique<WindowSystem>(std::move(grabber));
    session.clipboard = std::make_unique<Clipboard>();
    return session;
}

}  // namespace platform::wayland
