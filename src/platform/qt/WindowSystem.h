#pragma once
#include "platform/WindowSystem.h"

namespace platform::qt {

// Qt alone: windows go where they ask, nothing else is known or watched.
class WindowSystem : public platform::WindowSystem {
public:
    bool PlacesOwnWindows() const override { return true; }
    std::optional<QMargins> AskFrameExtents(WId) const override { return std::nullopt; }
    std::optional<QMargins> FrameExtents(WId) const override { return std::nullopt; }
    std::unique_ptr<FrozenScreen> FreezeForOverlay() const override { return nullptr; }
    void WatchWhatPopupUncovers(QWidget*) const override {}
    void WatchWhatWindowUncovers(QWidget*) const override {}
    void HoldPointerUntilShown(QWidget*) const override {}
    bool FocusLossPending() const override { return false; }
    std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()>) const override {
        return nullptr;
    }
    void Flush() const override {}
    void EndWithZeroOnLostDisplay(bool) const override {}
};

}  // namespace platform::qt
