#pragma once
#include <memory>

#include "platform/Grabber.h"
#include "platform/WindowSystem.h"

namespace platform::wayland {

// A Wayland compositor: it places every window and keeps the screen's pixels; a
// translucent full-desktop window is one window per output over a frozen picture.
class WindowSystem : public platform::WindowSystem {
public:
    // `grabber`: where the frozen picture comes from; null where the session offers no way.
    explicit WindowSystem(std::unique_ptr<ScreenGrabber> grabber);

    bool PlacesOwnWindows() const override { return false; }
    std::optional<QMargins> AskFrameExtents(WId) const override { return std::nullopt; }
    std::optional<QMargins> FrameExtents(WId) const override { return std::nullopt; }
    std::unique_ptr<FrozenScreen> FreezeForOverlay() const override;
    // The compositor keeps what a popup covered.
    void WatchWhatPopupUncovers(QWidget*) const override {}
    void WatchWhatWindowUncovers(QWidget*) const override {}
    // The frozen picture is taken before anything shows.
    void HoldPointerUntilShown(QWidget*) const override {}
    bool FocusLossPending() const override { return false; }
    std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()>) const override {
        return nullptr;
    }
    void Flush() const override;
    void EndWithZeroOnLostDisplay(bool) const override {}

private:
    std::unique_ptr<ScreenGrabber> grabber_;
};

}  // namespace platform::wayland
