#include "DamageWatch.h"

#include <QApplication>
#include <QWidget>

#include "PopupWatch.h"
#include "Xcb.h"

namespace platform::x11 {

namespace {

// What our own windows show comes back only when they paint, and the loop that
// would deliver their exposures is not running meanwhile.
void RepaintOwnWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized()) w->repaint();
}

}  // namespace

void WaitForScreenAtRest(const QRect& area, const std::function<void()>& read) {
    xcb_connection_t* qt = QtConnection();
    if (qt) {
        RepaintOwnWindows();
        RoundTrip(qt);  // everything we have asked of the server, unmaps included, is done
        if (WaitForUncoveredRepaint(area, read)) return;
    }
    read();
}

}  // namespace platform::x11
