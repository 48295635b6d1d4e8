/*
 * Shows an icon in a small window of its own and asks the tray to take that window in. The
 * constructor sets the window up, sends the docking request to the selection's owner and then
 * shows the widget; after that it paints the icon and answers the mouse.
 */
#include "XEmbedIcon.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>
#include <memory>
#include <string>

#include "Xcb.h"

namespace platform::x11 {

namespace {

constexpr uint32_t RequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK

// The tray of the window's screen, which owns _NET_SYSTEM_TRAY_S<screen>.
void AskToDock(xcb_connection_t* c, xcb_window_t w) {
    auto g = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g) return;
    int screen = 0;
    // Roots come in screen order, so the steps taken give the screen's number: a match on the
    // second root leaves 1.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen)
        if (it.data->root == g->root) break;
    const xcb_atom_t selection = InternAtom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    auto owner = Own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE) return;
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    // The message names the tray's window here; the one to dock travels in data32[2].
    request.window = owner->owner;
    request.type = InternAtom(c, "_NET_SYSTEM_TRAY_OPCODE");
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = RequestDock;
    request.data.data32[2] = w;
    // With an empty event mask the server delivers the message to the client that created the
    // owner's window.
    xcb_send_event(c, 0, owner->owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    xcb_flush(c);
}

}  // namespace

XEmbedIcon::XEmbedIcon(const QIcon& icon, const QString& hint, std::function<void()> menu)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
      icon_(icon),
      menu_(std::move(menu)) {
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_QuitOnClose, false);
    setToolTip(hint);
    // The usual size of a tray's slot; the tray gives it its own.
    const QSize size(22, 22);
    setGeometry(QRect(QPoint(0, 0), size));
    setMinimumSize(size);
    // winId() creates the native window, so there is an id to send before the widget is shown.
    if (xcb_connection_t* c = QtConnection()) AskToDock(c, static_cast<xcb_window_t>(winId()));
    show();
}

void XEmbedIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    icon_.paint(&p, rect());
}

void XEmbedIcon::mousePressEvent(QMouseEvent* e) { e->accept(); }

void XEmbedIcon::mouseReleaseEvent(QMouseEvent* e) {
    // Calling an empty std::function would throw, hence the test of menu_.
    if (e->button() == Qt::RightButton && menu_) menu_();
}

}  // namespace platform::x11
