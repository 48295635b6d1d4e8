#pragma once
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <vector>

#include "platform/ScreenAsSeen.h"

namespace platform::wayland {

// One output as Qt reports it: its screen's rectangle in Qt's units, its real scale
// (device pixels per unit: the output's pixels over its size in Qt's units, not
// Qt's ratio, which is 2 for every scale between 1 and 2) and its pixels.
struct ScreenPlace {
    ScreenPlace(QRect g, double r = 1, QSize d = {}) : geometry(g), ratio(r), device(d) {}
    QRect geometry;
    double ratio;
    QSize device;  // empty: geometry × ratio
};

// The one coordinate system of the overlay's handlers over all outputs, "desktop
// pixels": Qt's screen units times the largest real scale of the outputs, each
// edge rounded to a whole pixel. The output with the finest pixels then maps 1:1,
// and each other by its scale over that one (whole multiples where the ratios are
// whole numbers).
class Layout {
public:
    explicit Layout(const std::vector<ScreenPlace>& screens);
    // Qt's screens as they are now, in QGuiApplication::screens() order.
    static Layout OfScreens();

    // Each output's rectangle in desktop pixels.
    const std::vector<QRect>& Places() const { return places_; }
    QRect Desktop() const;
    // Device pixels of the output per desktop pixel.
    double Density(int output) const { return ratios_[size_t(output)] / finest_; }
    // The pixels the output shows, as its picture holds them.
    QSize Pixels(int output) const { return pixels_[size_t(output)]; }

private:
    std::vector<QRect> places_;
    std::vector<double> ratios_;
    std::vector<QSize> pixels_;
    double finest_ = 1;
};

// What each output showed when the picture was taken, laid out in desktop pixels.
// The one place where desktop pixels meet each output's own device pixels: an
// output's pixel x lies at desktop pixel place + x / density, its picture's top-left
// pixel at its place's corner. A compositor whose layout size of an output is
// rounded shows a full-screen surface on round(size × scale) pixels, which may be a
// pixel short of the picture: that pixel lies outside the place and is never cut.
class Frozen : public SeenPicture {
public:
    // One picture per place, in the layout's order, each of the layout's Pixels().
    Frozen(Layout layout, std::vector<QImage> pictures);

    const Layout& GetLayout() const { return layout_; }
    const QImage& Picture(int output) const { return pictures_[size_t(output)]; }
    int Outputs() const { return int(pictures_.size()); }

    // The desktop pixel under the pointer at `local` in the full-screen window of
    // `output`, which shows `scale` of the output's pixels per unit of its own: the
    // output pixel under it is local × scale (in GNOME's layout of physical pixels a
    // window's units are not the layout's). A point outside the window, as a drag
    // that crosses outputs reports it, lands on the output beneath it, on that
    // output's own pixels.
    QPoint DesktopPoint(int output, const QPointF& local, double scale) const;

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
