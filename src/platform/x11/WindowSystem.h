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
    void AskToCover(WId window, const std::vector<QRect>& monitors, bool cover) const override;
    void SpanMonitors(WId window, const std::vector<QRect>& monitors) const override;
    std::optional<QPoint> WhereOnScreen(WId window) const override;
    bool MayHaveMoved(const QByteArray& eventType, const void* message) const override;
    std::unique_ptr<QWidget> DockInXEmbedTray(const QIcon& icon, const QString& hint,
                                              std::function<void()> menu) const override;
    std::unique_ptr<FrozenScreen> FreezeForOverlay() const override { return nullptr; }
    void WatchWhatPopupUncovers(QWidget* popup) const override;
    void WatchWhatWindowUncovers(QWidget* window) const override;
    void HoldPointerUntilShown(QWidget* window) const override;
    bool FocusLossPending() const override;
    std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()> news) const override;
    std::optional<Scale> SurfaceScale(const QScreen*) const override { return std::nullopt; }
    std::unique_ptr<DeviceSurface> SurfaceOver(QWindow*) const override { return nullptr; }
    // Windows keep the places they ask for.
    QSize OutputRoom(const QWindow*, bool) const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    bool HasWindowOpacity() const override { return true; }
    void AskForFocus(QWidget* window) const override { window->activateWindow(); }
    void Flush() const override;
    void EndWithZeroOnLostDisplay(bool on) const override;
    void FinishPendingGrabs() const override {}
};

}  // namespace platform::x11
