#pragma once
#include <memory>

#include "platform/Grabber.h"
#include "platform/WindowSystem.h"

namespace platform::wayland {

// A Wayland compositor: it places every window and keeps the screen's pixels; a
// translucent full-desktop window is one window per output over a frozen picture.
class WindowSystem : public WindowSystemWithoutX {
public:
    // `grabber`: where the frozen picture comes from; null where the session offers no way.
    explicit WindowSystem(std::unique_ptr<ScreenGrabber> grabber);

    // The compositor places every window, keeps what a popup covered, and the
    // frozen picture is taken before anything shows.
    bool PlacesOwnWindows() const override { return false; }
    std::unique_ptr<FrozenScreen> FreezeForOverlay() const override;
    std::optional<Scale> SurfaceScale(const QScreen* screen) const override;
    std::unique_ptr<DeviceSurface> SurfaceOver(QWindow* window) const override;
    QSize OutputRoom(const QWindow* window, bool shown) const override;
    // Qt's Wayland platform has none, and says so once per call.
    bool HasWindowOpacity() const override { return false; }
    void AskForFocus(QWidget* window) const override;
    void Flush() const override;
    void FinishPendingGrabs() const override;

private:
    std::unique_ptr<ScreenGrabber> grabber_;
};

}  // namespace platform::wayland
