#pragma once
#include <xcb/xcb.h>

#include <vector>

#include "platform/Screen.h"

namespace platform::x11 {

// The monitors as the X server reports them now (RandR); where it reports none,
// the root window's size at 0, 0.
std::vector<Monitor> Monitors(xcb_connection_t* c);

}  // namespace platform::x11
