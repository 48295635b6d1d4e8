#include "Darkening.h"

#include <QPainter>

namespace base {

std::optional<Darkening> DarkeningOf(int alpha) {
    // Qt's own blend of black over every channel value, found once per opacity.
    QImage under(256, 1, QImage::Format_RGB32);
    for (int v = 0; v < 256; ++v) under.setPixel(v, 0, qRgb(v, 255 - v, v));
    QImage black(under.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    {
        QPainter p(&under);
        p.setOpacity(alpha / 255.0);
        p.drawImage(0, 0, black);
    }
    for (int keep = 0; keep <= 255; ++keep) {
        const Darkening d{uint32_t(keep)};
        bool same = true;
        for (int v = 0; v < 256 && same; ++v) same = d(qRgb(v, 255 - v, v)) == under.pixel(v, 0);
        if (same) return d;
    }
    return std::nullopt;
}

void Darken(const QImage& from, const Darkening& dark, QImage& to) {
    for (int y = 0; y < from.height(); ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(from.constScanLine(y));
        auto* out = reinterpret_cast<uint32_t*>(to.scanLine(y));
        for (int x = 0; x < from.width(); ++x) out[x] = dark(in[x] | 0xff000000u);
    }
}

}  // namespace base
