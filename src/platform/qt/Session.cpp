#include "Session.h"

#include "Screen.h"

namespace platform::qt {

Session NewSession() {
    Session session;
    session.screen = std::make_unique<Screen>();
    return session;
}

}  // namespace platform::qt
