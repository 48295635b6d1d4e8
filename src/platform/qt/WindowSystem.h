/*
 * Answers the window system's questions for Qt on its own, mostly with nothing or null, so that
 * callers take their ordinary path.
 */
#pragma once
#include "platform/WindowSystem.h"

namespace platform::qt {

// Qt alone: windows go where they ask, nothing else is known or watched.
class WindowSystem : public WindowSystemWithoutX {
public:
    bool PlacesOwnWindows() const override { return true; }
    // Null tells the caller that its window can show itself.
    std::unique_ptr<FrozenScreen> FreezeForOverlay() const override { return nullptr; }
    std::optional<Scale> SurfaceScale(const QScreen*) const override { return std::nullopt; }
    std::unique_ptr<DeviceSurface> SurfaceOver(QWindow*) const override { return nullptr; }
    // The largest size a widget can have, so this sets no limit.
    QSize OutputRoom(const QWindow*, bool) const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    bool HasWindowOpacity() const override { return true; }
    void AskForFocus(QWidget* window) const override { window->activateWindow(); }
    void Flush() const override {}
    void FinishPendingGrabs() const override {}
};

}  // namespace platform::qt
