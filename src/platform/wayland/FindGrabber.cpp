/*
 * Asks each kind in turn and stops at the first that gives a grabber.
 */
#include "Grabbers.h"

namespace platform::wayland {

std::unique_ptr<ScreenGrabber> FindGrabber() {
    for (auto find : {KWinGrabber, GrimGrabber, PortalGrabber})
        if (std::unique_ptr<ScreenGrabber> g = find()) return g;
    return nullptr;
}

}  // namespace platform::wayland
