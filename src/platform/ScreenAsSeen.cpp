/*
 * Cuts rectangles from a kept desktop picture, copying rows when it covers the whole rectangle and
 * painting over black otherwise.
 */
#include "ScreenAsSeen.h"

#include <QPainter>
#include <cstring>

#include "base/PictureMemory.h"

namespace platform {

QImage PixelsAt::Cut(const QRect& area) const {
    const QRect held(at_, pixels_.size());
    QImage out = base::NewPicture(area.size());
    if (held.contains(area)) {
        // With at_ (100, 50) and area starting at (130, 60), copying starts in row 10 at byte 120.
        const QPoint from = area.topLeft() - at_;
        const size_t bytes = size_t(area.width()) * 4;
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(out.scanLine(y), pixels_.constScanLine(from.y() + y) + size_t(from.x()) * 4, bytes);
        return out;
    }
    out.fill(Qt::black);
    QPainter(&out).drawImage(held.topLeft() - area.topLeft(), pixels_);
    return out;
}

QImage ScreenAsSeen::Take(const QRect& area) {
    // Moved out first, so even an empty area drops the kept picture.
    const std::unique_ptr<SeenPicture> kept = std::move(kept_);
    if (!kept || area.isEmpty()) return QImage();
    return kept->Cut(area);
}

}  // namespace platform
