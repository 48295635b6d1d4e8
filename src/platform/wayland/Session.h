#pragma once
#include <memory>

#include "platform/Session.h"

namespace platform::wayland {

// A Wayland session, its frozen pictures taken the best way it offers (FindGrabber).
Session NewSession();
// The same with `grabber` (null: the session offers no way).
Session NewSession(std::unique_ptr<ScreenGrabber> grabber);

}  // namespace platform::wayland
