#include "platform/Grabber.h"

namespace platform {

std::unique_ptr<ScreenGrabber> GrimGrabber() { return nullptr; }

}  // namespace platform
