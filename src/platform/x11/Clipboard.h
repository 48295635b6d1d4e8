#pragma once
#include <memory>

#include "platform/ClipboardOwner.h"

namespace platform::x11 {

// The CLIPBOARD selection, owned by a window of our own that answers every text
// target with the same bytes (Qt would re-encode STRING and TEXT), and handed over
// at exit by the clipboard manager convention (SAVE_TARGETS).
std::unique_ptr<ClipboardOwner> NewClipboardOwner();

}  // namespace platform::x11
