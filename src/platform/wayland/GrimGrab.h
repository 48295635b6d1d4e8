#pragma once
#include <QString>
#include <memory>

#include "platform/Grabber.h"

namespace platform::wayland {

// grim takes about 0.2 s for a 3840 × 2160 output; a compositor that hangs must not
// hang the program.
constexpr int GrimBound = 10000;  // ms, for all outputs together

// The grabber that runs the program `grim` for every output at once, waiting `bound`
// ms at most for all of them; whether the session offers it is GrimGrabber's question.
std::unique_ptr<ScreenGrabber> GrimAt(const QString& grim, int bound = GrimBound);

}  // namespace platform::wayland
