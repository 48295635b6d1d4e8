#include "WindowSystem.h"

#include <QAbstractEventDispatcher>

#include "Grabbers.h"
#include "Overlay.h"

namespace platform::wayland {

WindowSystem::WindowSystem(std::unique_ptr<ScreenGrabber> grabber) : grabber_(std::move(grabber)) {}

std::unique_ptr<FrozenScreen> WindowSystem::FreezeForOverlay() const {
    return std::make_unique<FrozenOverlay>(FreezeScreen(grabber_.get()));
}

void WindowSystem::FinishPendingGrabs() const { wayland::FinishPendingGrabs(); }

// Qt's Wayland platform sends what it has buffered whenever the loop wakes up;
// Qt 6.4 gives no other way to its connection.
void WindowSystem::Flush() const {
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) emit loop->awake();
}

}  // namespace platform::wayland
