#pragma once
#include <QImage>
#include <QRect>

class QPainter;

namespace ui {

// What the screen showed beneath a translucent window when it was put up, for a
// display without a compositor: there the window cannot be blended over the
// screen by anyone, so it paints itself blended over this copy.
class Backdrop {
public:
    // Copies the screen under `area` (device pixels, screen coordinates) once it
    // has come to rest, for a window drawn at opacity alpha of 255.
    void Take(const QRect& area, int alpha);
    void Clear();
    // Hands the copy on and forgets it.
    QImage Release();

    bool Empty() const { return image_.isNull(); }
    // Device pixels of Area(), as the screen showed them without the window.
    const QImage& Image() const { return image_; }
    QRect Area() const { return area_; }

    // Paints the part `from` of `content` (device pixels of the window's client
    // area, placed at `at`) over the copy at opacity alpha of 255.
    void Paint(QPainter& p, const QPoint& at, const QImage& content, const QRect& from, int alpha) const;
    // Whether PaintBlack can paint black at the opacity of the take.
    bool HasDarkened() const { return !darkened_.isNull(); }
    // Paints `r` of the client area as black over the copy at that opacity: the
    // same pixels as Paint of black content, darkened once when the copy was taken.
    void PaintBlack(QPainter& p, const QRect& r) const;

private:
    QImage image_;
    QImage darkened_;
    QRect area_;
};

}  // namespace ui
