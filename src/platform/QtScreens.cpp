#include "QtScreens.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cmath>

namespace platform {

QRect QtDeviceGeometry(const QScreen* s) {
    const double d = s->devicePixelRatio();
    const QRect g = s->geometry();
    return QRect(g.topLeft(), QSize(static_cast<int>(std::lround(g.width() * d)),
                                    static_cast<int>(std::lround(g.height() * d))));
}

std::vector<Monitor> QtMonitors() {
    std::vector<Monitor> monitors;
    for (const QScreen* s : QGuiApplication::screens())
        monitors.push_back({QtDeviceGeometry(s), s == QGuiApplication::primaryScreen()});
    return monitors;
}

std::vector<ScreenScale> QtScales(const std::vector<Monitor>& monitors) {
    std::vector<ScreenScale> screens;
    for (const QScreen* s : QGuiApplication::screens()) {
        QRect device = QtDeviceGeometry(s);
        // The server's own size, where the product of the ratio was rounded.
        for (const Monitor& m : monitors)
            if (m.geometry.topLeft() == device.topLeft()) device = m.geometry;
        screens.push_back({device, s->devicePixelRatio()});
    }
    return screens;
}

QImage GrabThroughQt(const QRect& area, QImage out) {
    out.fill(Qt::black);
    QPainter p(&out);
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = QtDeviceGeometry(s);
        const QRect part = g.intersected(area);
        if (part.isEmpty()) continue;
        // A whole-screen grab comes in device pixels whatever the scale factor.
        QImage shot = s->grabWindow(0).toImage();
        shot.setDevicePixelRatio(1);  // or it would be drawn at its logical size
        p.drawImage(part.topLeft() - area.topLeft(), shot, part.translated(-g.topLeft()));
    }
    return out;
}

}  // namespace platform
