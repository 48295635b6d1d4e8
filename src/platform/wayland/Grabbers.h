#pragma once
#include <memory>

#include "platform/Grabber.h"

namespace platform::wayland {

// Each way of one kind of session; null where the session does not offer it.
std::unique_ptr<ScreenGrabber> KWinGrabber();
std::unique_ptr<ScreenGrabber> GrimGrabber();
std::unique_ptr<ScreenGrabber> PortalGrabber();

// At the program's end, once its windows are gone: a screenshot the desktop may
// still give (asked for when the program was told to end) is waited for as long as
// the desktop could give it, and removed; an unanswered request is withdrawn.
void FinishPendingGrabs();

// The best way the session offers, best first: KWin, grim, the portal. Null when
// there is none. Asked once, at start-up.
std::unique_ptr<ScreenGrabber> FindGrabber();

}  // namespace platform::wayland
