#include "platform/Grabber.h"

namespace platform {

std::unique_ptr<ScreenGrabber> KWinGrabber() { return nullptr; }

}  // namespace platform
