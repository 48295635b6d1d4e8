#include "platform/Grabber.h"

namespace platform {

std::unique_ptr<ScreenGrabber> PortalGrabber() { return nullptr; }

}  // namespace platform
