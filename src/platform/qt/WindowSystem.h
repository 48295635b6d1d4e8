#pragma once
#include "platform/WindowSystem.h"

namespace platform::qt {

// Qt alone: windows go where they ask, nothing else is known or watched.
class WindowSystem : public platform::WindowSystem {
public:
    bool PlacesOwnWindows() const override { return true; }
    std::optional<QMargins> AskFrameExtents(WId) const override { return std::nullopt; }
    std::optional<QMargins> FrameExtents(WId) const override { return std::nullopt; }
    void AskToCover(WId, const std::vector<QRect>&, bool) const override {}
    void SpanMonitors(WId, const std::vector<QRect>&) const override {}
    std::optional<QPoint> WhereOnScreen(WId) const override { return std::nullopt; }
    bool MayHaveMoved(const QByteArray&, const void*) const override { return false; }
    std::unique_ptr<QWidget> DockInXEmbedTray(const QIcon&, const QString&,
                                              std::function<void()>) const override {
        return nullptr;
    }
    std::unique_ptr<FrozenScreen> FreezeForOverlay() const override { return nullptr; }
    void WatchWhatPopupUncovers(QWidget*) const override {}
    void WatchWhatWindowUncovers(QWidget*) const override {}
    void HoldPointerUntilShown(QWidget*) const override {}
    bool FocusLossPending() const override { return false; }
    std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()>) const override {
        return nullptr;
    }
    std::optional<Scale> SurfaceScale(const QScreen*) const override { return std::nullopt; }
    std::unique_ptr<DeviceSurface> SurfaceOver(QWindow*) const override { return nullptr; }
    QSize OutputRoom(const QWindow*, bool) const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    bool HasWindowOpacity() const override { return true; }
    void AskForFocus(QWidget* window) const override { window->activateWindow(); }
    void Flush() const override {}
    void EndWithZeroOnLostDisplay(bool) const override {}
    void FinishPendingGrabs() const override {}
};

}  // namespace platform::qt
