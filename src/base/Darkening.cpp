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
    // A copy, and rows that do not overlap: else each store may change `dark` or the
    // row read, and GCC leaves the loop unvectorized.
    const Darkening d = dark;
    const int width = from.width();
    for (int y = 0; y < from.height(); ++y) {
        const auto* __restrict in = reinterpret_cast<const uint32_t*>(from.constScanLine(y));
        auto* __restrict out = reinterpret_cast<uint32_t*>(to.scanLine(y));
        for (int x = 0; x < width; ++x) out[x] = d(in[x] | 0xff000000u);
    }
}

}  // namespace base
