#include "WindowSystem.h"

#include "CoverDesktop.h"
#include "Focus.h"
#include "LostDisplay.h"
#include "PointerHold.h"
#include "PopupWatch.h"
#include "TrayManager.h"
#include "WindowFrame.h"
#include "XEmbedIcon.h"
#include "Xcb.h"

namespace platform::x11 {

std::optional<QMargins> WindowSystem::AskFrameExtents(WId window) const {
    return x11::AskFrameExtents(window);
}

std::optional<QMargins> WindowSystem::FrameExtents(WId window) const { return x11::FrameExtents(window); }

void WindowSystem::AskToCover(WId window, const std::vector<QRect>& monitors, bool cover) const {
    x11::AskToCover(window, monitors, cover);
}

void WindowSystem::SpanMonitors(WId window, const std::vector<QRect>& monitors) const {
    x11::SpanMonitors(window, monitors);
}

std::optional<QPoint> WindowSystem::WhereOnScreen(WId window) const { return x11::WhereOnScreen(window); }

bool WindowSystem::MayHaveMoved(const QByteArray& eventType, const void* message) const {
    if (eventType != "xcb_generic_event_t") return false;
    // A window manager tells of a move of its frame with a configure notice of its
    // own, also when Qt's idea of the place stays the same; a new parent moves it too.
    const uint8_t type = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f;
    return type == XCB_CONFIGURE_NOTIFY || type == XCB_REPARENT_NOTIFY;
}

std::unique_ptr<QWidget> WindowSystem::DockInXEmbedTray(const QIcon& icon, const QString& hint,
                                                        std::function<void()> menu) const {
    return std::make_unique<XEmbedIcon>(icon, hint, std::move(menu));
}

void WindowSystem::WatchWhatPopupUncovers(QWidget* popup) const { x11::WatchWhatPopupUncovers(popup); }

void WindowSystem::WatchWhatWindowUncovers(QWidget* window) const { x11::WatchWhatWindowUncovers(window); }

void WindowSystem::HoldPointerUntilShown(QWidget* window) const { x11::HoldPointerUntilShown(window); }

bool WindowSystem::FocusLossPending() const { return x11::FocusLossPending(); }

std::unique_ptr<TrayManagerWatch> WindowSystem::WatchTrayManager(std::function<void()> news) const {
    return x11::WatchTrayManager(std::move(news));
}

// The pointer change sits in the connection's buffer until the loop runs again.
void WindowSystem::Flush() const {
    if (xcb_connection_t* c = QtConnection()) xcb_flush(c);
}

void WindowSystem::EndWithZeroOnLostDisplay(bool on) const { x11::EndWithZeroOnLostDisplay(on); }

}  // namespace platform::x11
