#include "Backdrop.h"

#include <QPainter>
#include <utility>

#include "Screen.h"
#include "ScreenRest.h"

namespace ui {

void Backdrop::Take(const QRect& area) {
    WaitForScreenAtRest();
    area_ = area;
    image_ = GrabScreen(area);
}

void Backdrop::Clear() {
    image_ = QImage();
    area_ = QRect();
}

QImage Backdrop::Release() {
    area_ = QRect();
    return std::exchange(image_, QImage());
}

void Backdrop::Paint(QPainter& p, const QPoint& at, const QImage& content, const QRect& from,
                     int alpha) const {
    p.setOpacity(1.0);
    p.drawImage(at, image_, QRect(at, from.size()));
    p.setOpacity(alpha / 255.0);
    p.drawImage(at, content, from);
}

}  // namespace ui
