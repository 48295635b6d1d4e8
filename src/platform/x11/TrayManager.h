#pragma once
#include <functional>
#include <memory>

#include "platform/WindowSystem.h"

namespace platform::x11 {

// Watches the selection an XEmbed tray manager owns; `news` runs whenever its owner changes.
std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()> news);

}  // namespace platform::x11
