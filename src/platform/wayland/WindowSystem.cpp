#include "WindowSystem.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "Activation.h"
#include "DeviceSurface.h"
#include "Grabbers.h"
#include "Outputs.h"
#include "Overlay.h"

namespace platform::wayland {

WindowSystem::WindowSystem(std::unique_ptr<ScreenGrabber> grabber) : grabber_(std::move(grabber)) {}

std::unique_ptr<FrozenScreen> WindowSystem::FreezeForOverlay() const {
    return wayland::FreezeForOverlay(grabber_.get());
}

// Qt's ratio there is the next whole scale, which it draws at.
std::optional<Scale> WindowSystem::SurfaceScale(const QScreen* screen) const {
    if (!screen) return std::nullopt;
    return ScaleOf(screen).surface;
}

std::unique_ptr<platform::DeviceSurface> WindowSystem::SurfaceOver(QWindow* window) const {
    return DeviceSurface::Over(window);
}

QSize WindowSystem::OutputRoom(const QWindow* window, bool shown) const {
    // The output in its pixels, less room for what the compositor puts around a
    // window and its panels, which Qt is not told (units of the window there).
    const QMargins frame = window ? window->frameMargins() : QMargins();
    const auto room = [&](const QScreen* screen) {
        const ScreenScale s = ScaleOf(screen);
        const QSizeF units =
            QSizeF(screen->availableGeometry().size()) * s.layout.Value() / s.surface.Value();
        return QSize(int((units.width() - frame.left() - frame.right() - 16) * s.surface.Value()),
                     int((units.height() - frame.top() - frame.bottom() - 48) * s.surface.Value()));
    };
    // Shown, the window is on the output the compositor put it on; before, it may
    // put it on any.
    if (shown && window && window->screen()) return room(window->screen());
    QSize least(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    for (const QScreen* screen : QGuiApplication::screens()) least = least.boundedTo(room(screen));
    return least;
}

void WindowSystem::AskForFocus(QWidget* window) const {
    // Qt asks for the focus with the tray host's token, or with the last input of
    // our window that has the focus; with neither it asks nothing.
    const bool qtCanAsk =
        !qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN") || QGuiApplication::focusWindow() != nullptr;
    window->activateWindow();
    if (!qtCanAsk) RequestActivation(window->windowHandle());
}

void WindowSystem::FinishPendingGrabs() const { wayland::FinishPendingGrabs(); }

// Qt's Wayland platform sends what it has buffered whenever the loop wakes up;
// Qt 6.4 gives no other way to its connection.
void WindowSystem::Flush() const {
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) emit loop->awake();
}

}  // namespace platform::wayland
