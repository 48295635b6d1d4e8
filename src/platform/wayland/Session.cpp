#include "Session.h"

#include "Screen.h"

namespace platform::wayland {

Session NewSession(std::unique_ptr<ScreenGrabber> grabber) {
    Session session;
    session.wayland = true;
    session.grabber = std::move(grabber);
    session.screen = std::make_unique<Screen>();
    return session;
}

}  // namespace platform::wayland
