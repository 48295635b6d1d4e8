#include "BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

#include "platform/Session.h"

namespace {

// The pointer change waits for the loop to run again, which it does not meanwhile.
void Flush() { platform::CurrentSession().windows->Flush(); }

}  // namespace

BusyCursor::BusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Flush();
}

BusyCursor::~BusyCursor() {
    QGuiApplication::restoreOverrideCursor();
    Flush();
}
