#pragma once
#include <string>

namespace platform::wayland {

// Whether the compositor the session names advertises a global of that
// interface; asked on a connection of our own, which goes again at once.
bool CompositorOffers(const std::string& interface);

}  // namespace platform::wayland
