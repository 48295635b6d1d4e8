#include "platform/Grabber.h"

namespace platform {

std::unique_ptr<ScreenGrabber> FindGrabber() {
    for (auto find : {KWinGrabber, GrimGrabber, PortalGrabber})
        if (std::unique_ptr<ScreenGrabber> g = find()) return g;
    return nullptr;
}

}  // namespace platform
