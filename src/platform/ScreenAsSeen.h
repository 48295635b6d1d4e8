#pragma once
#include <QImage>
#include <QPoint>
#include <QRect>
#include <memory>

namespace platform {

// A picture of the desktop as the user saw it, which rectangles of desktop pixels
// are cut from.
class SeenPicture {
public:
    virtual ~SeenPicture() = default;
    // How many pixels the cut of `area` holds.
    virtual QSize CutSize(const QRect& area) const = 0;
    // The pixels under `area` (not empty); black where the picture holds none.
    virtual QImage Cut(const QRect& area) const = 0;
};

// What the screen showed beneath a window that painted a copy of it: `pixels` with
// their top-left corner at `at`, one pixel of the picture a pixel of the screen.
class PixelsAt : public SeenPicture {
public:
    PixelsAt(QImage pixels, const QPoint& at) : pixels_(std::move(pixels)), at_(at) {}
    QSize CutSize(const QRect& area) const override { return area.size(); }
    QImage Cut(const QRect& area) const override;

private:
    QImage pixels_;
    QPoint at_;
};

// The picture the last overlay showed, kept from its hiding until the cut takes it
// or the next window that painted over the screen hides: without a compositor, and
// on Wayland, the user saw exactly this, and the windows it uncovered may not have
// repainted themselves yet.
class ScreenAsSeen {
public:
    // Keeps `picture` in place of what was kept; null keeps nothing.
    void Keep(std::unique_ptr<SeenPicture> picture) { kept_ = std::move(picture); }
    // How many pixels the cut of `area` holds: its size while nothing is kept.
    QSize CutSize(const QRect& area) const { return kept_ ? kept_->CutSize(area) : area.size(); }
    // The cut of `area` from what was kept, or null when nothing is kept or `area` is
    // empty. Drops what was kept.
    QImage Take(const QRect& area);

private:
    std::unique_ptr<SeenPicture> kept_;
};

}  // namespace platform
