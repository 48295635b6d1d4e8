#include "Session.h"

#include "Screen.h"
#include "WindowSystem.h"

namespace platform::wayland {

Session NewSession(std::unique_ptr<ScreenGrabber> grabber) {
    Session session;
    session.wayland = true;
    session.screen = std::make_unique<Screen>();
    session.windows = std::make_unique<WindowSystem>(std::move(grabber));
    return session;
}

}  // namespace platform::wayland
