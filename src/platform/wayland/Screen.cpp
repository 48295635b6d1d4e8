/*
 * Describes the session's outputs from Qt's screen list, placed by Layout, and answers a direct
 * read of the screen with an exception.
 */
#include "Screen.h"

#include <QGuiApplication>
#include <QScreen>

#include "Layout.h"
#include "base/Exception.h"
#include "platform/QtScreens.h"

namespace platform::wayland {

std::vector<Monitor> Screen::Monitors() const {
    std::vector<Monitor> monitors;
    const Layout layout = Layout::OfScreens();
    const QList<QScreen*> screens = QGuiApplication::screens();
    // One index serves both lists, so the layout's places must stand in the order of Qt's screens,
    // one for each.
    for (qsizetype i = 0; i < screens.size(); ++i)
        monitors.push_back({layout.Places()[size_t(i)], screens[i] == QGuiApplication::primaryScreen()});
    return monitors;
}

std::vector<ScreenScale> Screen::Scales() const { return QtScales({}); }

QImage Screen::Read(const QRect&, const base::Darkening*, QImage*) const {
    throw base::Exception("EScreenGrab", "The screen could not be taken: no picture of it was frozen");
}

}  // namespace platform::wayland
