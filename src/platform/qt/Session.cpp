/*
 * Builds the session from the Qt-only screen, window system and clipboard; seen keeps the default
 * Session gives it.
 */
#include "Session.h"

#include "Clipboard.h"
#include "Screen.h"
#include "WindowSystem.h"

namespace platform::qt {

Session NewSession() {
    Session session;
    session.screen = std::make_unique<Screen>();
    session.windows = std::make_unique<WindowSystem>();
    session.clipboard = std::make_unique<Clipboard>();
    return session;
}

}  // namespace platform::qt
