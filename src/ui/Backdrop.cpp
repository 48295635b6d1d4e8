#include "Backdrop.h"

#include <QPainter>
#include <optional>
#include <utility>

#include "Screen.h"

namespace ui {

void Backdrop::Take(const QRect& area, int alpha) {
    Clear();
    // The overlay is black nearly everywhere: darkened in the copy from the screen,
    // its paint is a plain copy.
    const std::optional<base::Darkening> dark = base::DarkeningOf(alpha);
    WaitForScreenAtRest(area, [&] {
        image_ = QImage();  // its memory for the next read
        darkened_ = QImage();
        image_ = dark ? GrabScreen(area, *dark, darkened_) : GrabScreen(area);
    });
    area_ = area;
}

void Backdrop::Clear() {
    image_ = QImage();
    darkened_ = QImage();
    area_ = QRect();
}

QImage Backdrop::Release() {
    area_ = QRect();
    darkened_ = QImage();
    return std::exchange(image_, QImage());
}

void Backdrop::Paint(QPainter& p, const QPoint& at, const QImage& content, const QRect& from,
                     int alpha) const {
    p.setOpacity(1.0);
    p.drawImage(at, image_, QRect(at, from.size()));
    p.setOpacity(alpha / 255.0);
    p.drawImage(at, content, from);
}

void Backdrop::PaintBlack(QPainter& p, const QRect& r) const {
    p.setOpacity(1.0);
    p.drawImage(r.topLeft(), darkened_, r);
}

}  // namespace ui
