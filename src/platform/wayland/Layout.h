#pragma once
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <vector>

#include "platform/ScreenAsSeen.h"

namespace platform::wayland {

// One output as Qt reports it: its screen's rectangle in Qt's units and the
// screen's device pixel ratio.
struct ScreenPlace {
    QRect geometry;
    double ratio = 1;
};

// The one coordinate system of the overlay's handlers over all outputs, "desktop
// pixels": Qt's screen units times the largest device pixel ratio of the screens,
// each edge rounded to a whole pixel. The output with the finest pixels then maps
// 1:1, and coarser ones by whole multiples where the ratios are whole numbers.
class Layout {
public:
    explicit Layout(const std::vector<ScreenPlace>& screens);
    // Qt's screens as they are now, in QGuiApplication::screens() order.
    static Layout OfScreens();

    // Each output's rectangle in desktop pixels.
    const std::vector<QRect>& Places() const { return places_; }
    QRect Desktop() const;

private:
    std::vector<QRect> places_;
};

// What each output showed when the picture was taken, laid out in desktop pixels.
// The one place where desktop pixels meet each output's own device pixels: an
// output's pixels map to its place by the ratio of its picture's size to its
// place's size, whatever the compositor says its scale is.
class Frozen : public SeenPicture {
public:
    // One picture per place, in the layout's order; none null.
    Frozen(Layout layout, std::vector<QImage> pictures);

    const Layout& GetLayout() const { return layout_; }
    const QImage& Picture(int output) const { return pictures_[size_t(output)]; }
    int Outputs() const { return int(pictures_.size()); }

    // The desktop pixel under the pointer at `local` in the full-screen window of
    // `output` whose real size is `window` (Qt's units): the window's picture pixel
    // is local × picture size / window size. A point outside the window, as a drag
    // that crosses outputs reports it, lands on the output beneath it, on that
    // output's own pixels.
    QPoint DesktopPoint(int output, const QPointF& local, const QSizeF& window) const;

    // The device pixels of `output` that a rectangle of desktop pixels covers.
    QRect DeviceRect(int output, const QRect& desktop) const;

    // The picture of a rectangle of desktop pixels, exactly what the outputs showed:
    // inside one output its own device pixels; across outputs of different pixel
    // densities put together at the finest of those it covers, each coarser output's
    // pixel repeated (nearest neighbour: n × n times for a whole ratio n). A pixel
    // of the result shows the output pixel under its centre; black off every output.
    QSize CutSize(const QRect& area) const override;
    QImage Cut(const QRect& area) const override;

private:
    // Device pixels of `output` per desktop pixel, across and down.
    QPointF Density(int output) const;
    // The finest density among the outputs `area` touches (1 where it touches none).
    QPointF FinestOver(const QRect& area) const;

    Layout layout_;
    std::vector<QImage> pictures_;
};

}  // namespace platform::wayland
