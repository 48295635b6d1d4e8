#include "Session.h"

#include "Screen.h"

namespace platform::x11 {

Session NewSession() {
    Session session;
    session.screen = std::make_unique<Screen>();
    return session;
}

}  // namespace platform::x11
