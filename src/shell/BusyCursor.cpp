#include "BusyCursor.h"

#include <xcb/xcb.h>
#include <QCursor>
#include <QGuiApplication>

namespace {

// The pointer change sits in the connection's buffer until the loop runs again.
void Flush() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        xcb_flush(x11->connection());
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
