/*
 * Puts the X11 session together: KeepHiddenWindowsHidden runs first, then screen, windows and
 * clipboard are made and handed to the caller.
 */
#include "Session.h"

#include "Clipboard.h"
#include "HiddenWindows.h"
#include "Screen.h"
#include "WindowSystem.h"

namespace platform::x11 {

Session NewSession() {
    KeepHiddenWindowsHidden();
    Session session;
    session.screen = std::make_unique<Screen>();
    session.windows = std::make_unique<WindowSystem>();
    session.clipboard = NewClipboardOwner();
    return session;
}

}  // namespace platform::x11
