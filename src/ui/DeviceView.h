#pragma once
#include <QImage>
#include <QRect>
#include <QRegion>
#include <functional>
#include <memory>

class QWidget;

namespace platform {
class DeviceSurface;
}

namespace ui {

// A widget's pixels shown one to one on the output's pixels where the window
// system would scale what Qt draws: on Wayland at a fractional scale Qt draws at
// the next whole scale and the compositor shrinks that. Elsewhere it does nothing
// and the widget paints as ever.
class DeviceView {
public:
    explicit DeviceView(QWidget* widget);
    ~DeviceView();
    DeviceView(const DeviceView&) = delete;
    DeviceView& operator=(const DeviceView&) = delete;

    // Widget units that make whole device pixels: a size or place that is a multiple
    // of it lands on the output's pixels exactly (4 at a scale of 1.25). 1 where the
    // view does nothing.
    int Grain() const;

    // Shows `device` (the widget's device pixels, from its top-left corner) over what
    // of the widget is visible, `draw` drawing each rectangle of them into `to` at
    // `at`; false where it cannot, and the widget paints them itself.
    using Painter = std::function<void(QImage& to, const QPoint& at, const QRect& device)>;
    bool Show(const QRegion& device, const Painter& draw);

    // The widget is hidden or its window is: what shows goes with it.
    void Drop();

private:
    QWidget* widget_;
    std::unique_ptr<platform::DeviceSurface> surface_;
    QRect shownPart_;  // the widget's device pixels the surface holds
};

}  // namespace ui
