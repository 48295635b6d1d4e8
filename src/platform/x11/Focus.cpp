/*
 * Compares Qt's idea of the focus with the server's, by a blocking round trip made only while Qt
 * counts the application active.
 */
#include "Focus.h"

#include <QGuiApplication>
#include <QWindow>

#include "Xcb.h"

namespace platform::x11 {

bool FocusLossPending() {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    xcb_connection_t* c = QtConnection();
    if (!c) return false;
    const auto r = Own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!r) return false;
    const xcb_window_t focus = r->focus;
    // handle() comes first: winId() would create a platform window where there is none.
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->handle() && w->isVisible() && w->winId() == focus) return false;
    return true;
}

}  // namespace platform::x11
