/*
 * Puts outputs of different pixel densities on one grid of desktop pixels and cuts pictures out of
 * what they showed. Layout scales Qt's screen rectangles to that grid; Frozen pairs the layout
 * with one picture per output, under the same index, and converts between desktop and device
 * pixels through Density. Cut takes its size from CutSize and then fills the result output by
 * output. No method here alters a layout or its pictures after construction.
 */
#include "Layout.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Outputs.h"
#include "base/Exception.h"

namespace platform::wayland {

namespace {

// Clamped first, because a double outside int's range has no defined conversion. Halves go away
// from zero: 2.5 gives 3 and -2.5 gives -3.
int Round(double v) { return int(std::lround(std::clamp(v, -2147483648.0, 2147483647.0))); }
// Goes down on the negative side too, where a plain cast would cut toward zero: -0.5 gives -1.
int Floor(double v) { return int(std::floor(v)); }
int Ceil(double v) { return int(std::ceil(v)); }

// Rows or columns of the result whose centres fall on [from, to) desktop pixels.
struct Span {
    // `end` is one past the last; the span is empty when the two are equal.
    int first, end;
};
// Result pixel k has its centre at areaStart + (k + 0.5) / density, so the first k at or past an
// edge is the ceiling below. For areaStart 0, density 0.5 and the range [3, 8) that gives 1 and 4:
// pixels 1 to 3, with centres 3, 5 and 7. Both ends use one formula, so outputs that touch get
// spans that meet without gap or overlap.
Span Covered(int areaStart, double density, int from, int to, int length) {
    const auto at = [&](int edge) {
        return std::clamp(Ceil((edge - areaStart) * density - 0.5), 0, length);
    };
    return {at(from), at(to)};
}

}  // namespace

// The finest ratio must be known before any rectangle is scaled, hence two passes. With a finest
// ratio of 1.25, an output 1366 units wide at 0 ends at 1707.5, rounded to 1708, which is also
// where its right-hand neighbour starts.
Layout::Layout(const std::vector<ScreenPlace>& screens) {
    for (const ScreenPlace& s : screens) finest_ = std::max(finest_, s.ratio);
    for (const ScreenPlace& s : screens) {
        const QRect& g = s.geometry;
        // Edges, not sizes, are rounded: outputs that touch keep touching.
        places_.push_back(QRect(QPoint(Round(g.left() * finest_), Round(g.top() * finest_)),
                                QPoint(Round((g.left() + g.width()) * finest_) - 1,
                                       Round((g.top() + g.height()) * finest_) - 1)));
        ratios_.push_back(s.ratio);
        pixels_.push_back(
            s.device.isEmpty() ? QSize(Round(g.width() * s.ratio), Round(g.height() * s.ratio)) : s.device);
    }
}

// The layout scale is taken, not the surface scale, because geometry() is in the layout's units.
// ScaleOf may have to wait for the compositor's answer.
Layout Layout::OfScreens() {
    std::vector<ScreenPlace> screens;
    for (const QScreen* s : QGuiApplication::screens()) {
        const ScreenScale scale = ScaleOf(s);
        screens.push_back({s->geometry(), scale.layout.Value(), scale.device});
    }
    return Layout(screens);
}

// The bounding rectangle, gaps between outputs included; null when there are no outputs.
QRect Layout::Desktop() const {
    QRect all;
    for (const QRect& p : places_) all = all.united(p);
    return all;
}

Frozen::Frozen(Layout layout, std::vector<QImage> pictures)
    : layout_(std::move(layout)), pictures_(std::move(pictures)) {}

QPointF Frozen::Density(int output) const {
    const double d = layout_.Density(output);
    return QPointF(d, d);
}

QPoint Frozen::DesktopPoint(int output, const QPointF& local, double scale) const {
    const std::vector<QRect>& places = layout_.Places();
    const QRect& own = places[size_t(output)];
    // local × scale counts the output's own pixels, and dividing by the density turns them into
    // desktop pixels: 100 pixels at density 0.5 are 200 desktop pixels.
    const QPointF at = QPointF(own.topLeft()) + local * scale / layout_.Density(output);
    // A point that lies on no output stays with the window's own output.
    int under = output;
    const QPoint pixel(Floor(at.x()), Floor(at.y()));
    for (size_t i = 0; i < places.size(); ++i)
        if (places[i].contains(pixel)) under = int(i);
    // The output's own pixel under the point, and that pixel's corner in desktop pixels.
    const QRect& place = places[size_t(under)];
    // Snaps to the output's pixel grid: at density 0.5, 7.3 desktop pixels from the edge is device
    // pixel 3, whose corner is desktop pixel 6.
    const QPointF d = Density(under);
    const int x = Floor((at.x() - place.left()) * d.x()), y = Floor((at.y() - place.top()) * d.y());
    return place.topLeft() + QPoint(Round(x / d.x()), Round(y / d.y()));
}

QRect Frozen::DeviceRect(int output, const QRect& desktop) const {
    const QRect& place = layout_.Places()[size_t(output)];
    const QPointF d = Density(output);
    // Rounding outwards keeps device pixels that are only partly covered: at density 0.5, desktop
    // pixels 3 to 7 become device pixels 1 to 3. The result is not clipped, so a rectangle
    // reaching beyond the place gives coordinates outside the picture.
    const QPoint from(Floor((desktop.left() - place.left()) * d.x()),
                      Floor((desktop.top() - place.top()) * d.y()));
    const QPoint to(Ceil((desktop.left() + desktop.width() - place.left()) * d.x()),
                    Ceil((desktop.top() + desktop.height() - place.top()) * d.y()));
    return QRect(from, to - QPoint(1, 1));
}

QPointF Frozen::FinestOver(const QRect& area) const {
    // A line of no width still lies on the outputs it runs over.
    const QRect touched(area.topLeft(), QSize(std::max(1, area.width()), std::max(1, area.height())));
    QPointF finest;
    for (int i = 0; i < Outputs(); ++i)
        if (layout_.Places()[size_t(i)].intersects(touched)) {
            const QPointF d = Density(i);
            finest = QPointF(std::max(finest.x(), d.x()), std::max(finest.y(), d.y()));
        }
    return finest.isNull() ? QPointF(1, 1) : finest;
}

// An area of 300 x 150 lying only on an output of density 0.5 gives 150 x 75; if it also touches
// one of density 1, it gives 300 x 150. A very small area can round to an empty size, for which
// Cut returns a null image.
QSize Frozen::CutSize(const QRect& area) const {
    const QPointF d = FinestOver(area);
    return QSize(Round(area.width() * d.x()), Round(area.height() * d.y()));
}

QImage Frozen::Cut(const QRect& area) const {
    const QSize size = CutSize(area);
    if (size.isEmpty()) return QImage();
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull()) throw base::Exception("EOutOfResources", "Out of system resources");
    out.fill(Qt::black);
    const QPointF finest = FinestOver(area);
    for (int i = 0; i < Outputs(); ++i) {
        const QRect& place = layout_.Places()[size_t(i)];
        if (!place.intersects(area)) continue;
        const Span cols =
            Covered(area.left(), finest.x(), place.left(), place.left() + place.width(), size.width());
        const Span rows =
            Covered(area.top(), finest.y(), place.top(), place.top() + place.height(), size.height());
        // An overlap can be too narrow to hold any result pixel's centre. `column` would then be
        // empty and its front() and back() undefined.
        if (cols.first >= cols.end || rows.first >= rows.end) continue;
        // The output pixel under each result pixel's centre.
        const QImage& picture = Picture(i);
        const QPointF d = Density(i);
        // Goes from a result pixel's centre to desktop pixels and on to the output's pixel. At
        // step 1 and density 0.5, k = 0, 1, 2, 3 read pixels 0, 0, 1, 1. The clamp catches places
        // whose rounded edges reach slightly past the picture.
        const auto source = [](int areaStart, int k, double step, int placeStart, double density,
                               int last) {
            const double centre = areaStart + (k + 0.5) / step;
            return std::clamp(Floor((centre - placeStart) * density), 0, last);
        };
        std::vector<int> column(size_t(cols.end - cols.first));
        for (int x = cols.first; x < cols.end; ++x)
            column[size_t(x - cols.first)] =
                source(area.left(), x, finest.x(), place.left(), d.x(), picture.width() - 1);
        // The result is at least as dense as this output, so neighbouring columns advance by 0 or
        // 1. A total advance of count - 1 therefore means that no column repeats and a row can be
        // copied in one piece; 0, 0, 1, 1 advances by 1, not 3.
        const bool straight = column.back() - column.front() == cols.end - cols.first - 1;
        for (int y = rows.first; y < rows.end; ++y) {
            const int from = source(area.top(), y, finest.y(), place.top(), d.y(), picture.height() - 1);
            // Pixels move as whole 32-bit words, so the pictures must hold 4 bytes a pixel in the
            // result's layout.
            const auto* in = reinterpret_cast<const uint32_t*>(picture.constScanLine(from));
            auto* to = reinterpret_cast<uint32_t*>(out.scanLine(y)) + cols.first;
            if (straight) {
                std::memcpy(to, in + column.front(), column.size() * 4);
            } else {
                for (size_t k = 0; k < column.size(); ++k) to[k] = in[column[k]];
            }
        }
    }
    return out;
}

}  // namespace platform::wayland
