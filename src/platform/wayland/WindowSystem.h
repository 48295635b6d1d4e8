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
    void AskToCover(WId, const std::vector<QRect>&, bool) const override {}
    void SpanMonitors(WId, const std::vector<QRect>&) const override {}
    std::optional<QPoint> WhereOnScreen(WId) const override { return std::nullopt; }
    bool MayHaveMoved(const QByteArray&, const void*) const override { return false; }
    std::unique_ptr<QWidget> DockInXEmbedTray(const QIcon&, const QString&,
                                              std::function<void()>) const override {
        return nullptr;
    }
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
    std::optional<Scale> SurfaceScale(const QScreen* screen) const override;
    std::unique_ptr<DeviceSurface> SurfaceOver(QWindow* window) const override;
    QSize OutputRoom(const QWindow* window, bool shown) const override;
    // Qt's Wayland platform has none, and says so once per call.
    bool HasWindowOpacity() const override { return false; }
    void AskForFocus(QWidget* window) const override;
    void Flush() const override;
    void EndWithZeroOnLostDisplay(bool) const override {}
    void FinishPendingGrabs() const override;

private:
    std::unique_ptr<ScreenGrabber> grabber_;
};

}  // namespace platform::wayland
