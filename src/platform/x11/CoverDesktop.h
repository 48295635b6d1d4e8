#pragma once
#include <QPoint>
#include <QRect>
#include <QWindow>
#include <optional>
#include <vector>

namespace platform::x11 {

// Window managers place a frameless window that only asks for the virtual
// desktop's bounds as they place any window: below a top panel's strut, partly
// off the screen, under a taskbar they keep above. Asked through the freedesktop
// hints (full screen over every monitor, above the rest), those that follow them
// put it over every pixel, panels included. Where a window manager can span only
// one monitor, a desktop of several is left to the bounds alone. Nothing happens
// outside an X11 session.
//
// `monitors` in the server's order, which is how the window manager counts them.

// Before `window` is mapped: asks for all that, or (cover false) takes it back.
void AskToCover(WId window, const std::vector<QRect>& monitors, bool cover);

// Once it is mapped: the monitors to span, which window managers take only as a
// request to a mapped window.
void SpanMonitors(WId window, const std::vector<QRect>& monitors);

// Where the window's top-left corner lies on the screen now, as the server says:
// a window manager that does not follow the hints may still have put it elsewhere.
std::optional<QPoint> WhereOnScreen(WId window);

}  // namespace platform::x11
