#pragma once
#include <memory>

#include "platform/Session.h"

namespace platform::wayland {

// A Wayland session, its frozen pictures taken by `grabber` (null where the
// session offers no way).
Session NewSession(std::unique_ptr<ScreenGrabber> grabber);

}  // namespace platform::wayland
