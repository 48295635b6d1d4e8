#include "DeviceView.h"

#include <QWidget>
#include <QWindow>

#include "platform/Session.h"

namespace ui {

namespace {

int Down(int v, int grain) { return v >= 0 ? v / grain * grain : -((-v + grain - 1) / grain) * grain; }
int Up(int v, int grain) { return -Down(-v, grain); }

// The scale at which the window system shows the widget's window, where it scales
// what Qt draws.
std::optional<platform::Scale> ScaleOf(const QWidget* widget) {
    const QWindow* w = widget->window()->windowHandle();
    if (!w) return std::nullopt;
    return platform::CurrentSession().windows->SurfaceScale(w->screen());
}

}  // namespace

DeviceView::DeviceView(QWidget* widget) : widget_(widget) {}

DeviceView::~DeviceView() = default;

int DeviceView::Grain() const {
    const auto s = ScaleOf(widget_);
    return s ? s->den : 1;
}

bool DeviceView::Show(const QRegion& device, const Painter& draw) {
    const auto scale = ScaleOf(widget_);
    if (!scale) return false;
    QWindow* window = widget_->window()->windowHandle();
    if (!window || !window->screen() || !widget_->isVisible()) return false;
    if (!surface_ || !surface_->Covers(window)) {
        surface_ = platform::CurrentSession().windows->SurfaceOver(window);
        shownPart_ = QRect();
    }
    if (!surface_) return false;
    const platform::Scale s = *scale;
    // The visible part of the widget, cut to whole device pixels: what is left over
    // at its edges Qt draws.
    const QRect visible = widget_->visibleRegion().boundingRect();
    const int g = s.den;
    const QRect part(QPoint(Up(visible.left(), g), Up(visible.top(), g)),
                     QPoint(Down(visible.right() + 1, g) - 1, Down(visible.bottom() + 1, g) - 1));
    const auto toDevice = [&](int v) { return v / s.den * s.num; };
    const QRect pixels = part.isEmpty() ? QRect()
                                        : QRect(toDevice(part.left()), toDevice(part.top()),
                                                toDevice(part.width()), toDevice(part.height()));
    // The window's surface begins at the frame Qt draws around it, where it draws one.
    const QMargins frame = window->frameMargins();
    const QPoint at = widget_->mapTo(widget_->window(), part.topLeft()) + QPoint(frame.left(), frame.top());
    surface_->Place(QRect(at, part.size()), pixels.size());
    if (pixels.isEmpty()) return true;
    const QRegion damage =
        (pixels != shownPart_ ? QRegion(pixels) : device & pixels).translated(-pixels.topLeft());
    shownPart_ = pixels;
    if (damage.isEmpty()) return true;
    QImage& to = surface_->Begin(damage);
    if (to.isNull()) return false;
    for (const QRect& r : damage) draw(to, r.topLeft(), r.translated(pixels.topLeft()));
    surface_->Show(damage);
    return true;
}

void DeviceView::Drop() {
    surface_.reset();
    shownPart_ = QRect();
}

}  // namespace ui
