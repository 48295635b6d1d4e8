#pragma once
#include "platform/WindowSystem.h"

namespace platform::x11 {

// An X server with a window manager that follows the freedesktop hints.
class WindowSystem : public platform::WindowSystem {
public:
    bool PlacesOwnWindows() const override { return true; }
    std::optional<QMargins> AskFrameExtents(WId window) const override;
    std::optional<QMargins> FrameExtents(WId window) const override;
    // A compositor blends our translucent window over the screen; without one the
    // window paints itself over a copy of the screen.
    std::unique_ptr<FrozenScreen> FreezeForOverlay() const override { return nullptr; }
    void WatchWhatPopupUncovers(QWidget* popup) const override;
    void WatchWhatWindowUncovers(QWidget* window) const override;
    void HoldPointerUntilShown(QWidget* window) const override;
    bool FocusLossPending() const override;
    std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()> news) const override;
    void Flush() const override;
    void EndWithZeroOnLostDisplay(bool on) const override;
};

}  // namespace platform::x11
