#pragma once
#include "platform/Session.h"

namespace platform::qt {

// No window system of its own: Qt's screens and clipboard, nothing placed or
// watched (Qt's offscreen platform, the headless tests).
Session NewSession();

}  // namespace platform::qt
