#include "BusyCursor.h"

#include <xcb/xcb.h>
#include <QCursor>
#include <QGuiApplication>

#include "ui/X11.h"

namespace {

// The pointer change sits in the connection's buffer until the loop runs again.
void Flush() {
    if (xcb_connection_t* c = ui::QtConnection()) xcb_flush(c);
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
