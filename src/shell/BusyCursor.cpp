#include "BusyCursor.h"

#include <xcb/xcb.h>
#include <QAbstractEventDispatcher>
#include <QCursor>
#include <QGuiApplication>

#include "platform/Session.h"
#include "platform/x11/Xcb.h"

namespace {

// The pointer change sits in the connection's buffer until the loop runs again.
void Flush() {
    if (xcb_connection_t* c = platform::x11::QtConnection()) xcb_flush(c);
    // Qt's Wayland platform sends what it has buffered whenever the loop wakes up;
    // Qt 6.4 gives no other way to its connection.
    if (platform::OnWayland())
        if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) emit loop->awake();
}

}  // namespace

BusyCursor::BusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Flush();
}

BusyCursor::~BusyCursor() {
    QGuiApplication::restoreOverrideCursor();
    Flush();
}
