#include "Screen.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cmath>
#include <string>
#include <xcb/xcb.h>

namespace ui {

namespace {

QRect DeviceGeometry(const QScreen* s) {
    const double d = s->devicePixelRatio();
    const QRect g = s->geometry();
    return QRect(static_cast<int>(std::lround(g.x() * d)), static_cast<int>(std::lround(g.y() * d)),
                 static_cast<int>(std::lround(g.width() * d)), static_cast<int>(std::lround(g.height() * d)));
}

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

constexpr int SettleMs = 50;

void RoundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

QRect EnclosingRect(const std::vector<QRect>& monitors) {
    QRect all;
    for (const QRect& m : monitors) all = all.united(m);
    return all;
}

QRect VirtualDesktop() {
    std::vector<QRect> monitors;
    for (const QScreen* s : QGuiApplication::screens()) monitors.push_back(DeviceGeometry(s));
    return EnclosingRect(monitors);
}

QImage GrabScreen(const QRect& area) {
    QImage out(area.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    if (area.isEmpty()) return out;
    QPainter p(&out);
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = DeviceGeometry(s);
        const QRect part = g.intersected(area);
        if (part.isEmpty()) continue;
        // A whole-screen grab comes in device pixels whatever the scale factor.
        QImage shot = s->grabWindow(0).toImage();
        shot.setDevicePixelRatio(1);  // or it would be drawn at its logical size
        p.drawImage(part.topLeft() - area.topLeft(), shot, part.translated(-g.topLeft()));
    }
    return out;
}

void SettleScreen() {
    xcb_connection_t* c = Connection();
    if (!c) return;
    RoundTrip(c);  // the exposures are on their way to every client now
    // Qt takes events in on a thread of its own, and other programs repaint when
    // they get round to it: give both a moment, without taking user input.
    QEventLoop settle;
    QTimer::singleShot(SettleMs, &settle, &QEventLoop::quit);
    settle.exec(QEventLoop::ExcludeUserInputEvents);
    RoundTrip(c);
}

bool CompositorRunning() {
    xcb_connection_t* c = Connection();
    if (!c) return false;
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string d(display);
        const auto dot = d.rfind('.');
        if (dot != std::string::npos && dot > d.rfind(':')) screen = std::atoi(d.c_str() + dot + 1);
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    auto atomCookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, atomCookie, nullptr);
    if (!atom) return false;
    auto ownerCookie = xcb_get_selection_owner(c, atom->atom);
    free(atom);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, ownerCookie, nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    free(owner);
    return running;
}

}  // namespace ui
