#pragma once
#include "platform/Session.h"

namespace platform::x11 {

// The session of an X server, through Qt's connection to it.
Session NewSession();

}  // namespace platform::x11
