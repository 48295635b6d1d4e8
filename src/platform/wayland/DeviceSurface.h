#pragma once
#include <QImage>
#include <QRect>
#include <QRegion>
#include <functional>
#include <memory>

#include "platform/WindowSystem.h"

class QWindow;
struct wl_surface;

namespace platform::wayland {

// Pixels shown one to one on an output's pixels, over a part of a Qt window. At a
// fractional scale Qt draws at the next whole scale and the compositor shrinks
// that; a surface of our own above the window's (a subsurface on Qt's own
// connection, with a viewport) holds a buffer of exactly the pixels it covers, and
// what is drawn into the buffer is what the output shows. It takes no input: the
// pointer goes to the window beneath.
class DeviceSurface : public platform::DeviceSurface {
public:
    // Null where the program does not run on Qt's Wayland platform, the window has
    // no surface (it is not shown), or the compositor lacks subsurfaces or viewports.
    static std::unique_ptr<DeviceSurface> Over(QWindow* window);
    // The window's own surface, for a window of which Qt draws nothing (a QWindow
    // without a backing store): its buffers are ours, and the window shows only
    // what is drawn here. It takes the window's input.
    static std::unique_ptr<DeviceSurface> On(QWindow* window);
    ~DeviceSurface() override;
    DeviceSurface(const DeviceSurface&) = delete;
    DeviceSurface& operator=(const DeviceSurface&) = delete;

    // Whether it still lies over the window's surface: Qt makes the window a new
    // one each time it is shown.
    bool Covers(QWindow* window) const override;

    // Lays it at `place` (the window's units) with `pixels` output pixels: the
    // compositor draws a surface of n units on round(n × scale) pixels. Nothing
    // shows until all of it is drawn; with no pixels nothing shows at all. The place
    // takes effect with the window's next frame; the size at once.
    void Place(const QRect& place, const QSize& pixels) override;
    QRect Where() const override { return place_; }
    QSize Pixels() const override { return pixels_; }

    // The buffer for the next picture, as shown now but in `damage` (its pixels),
    // which the caller draws; then Show(damage).
    QImage& Begin(const QRegion& damage) override;
    void Show(const QRegion& damage) override;
    // The window's own surface only: what the compositor asked of it is taken as
    // done with what it shows now (a commit, nothing new drawn), which it draws
    // again where `again` says.
    void Commit(const QRegion& again = {});
    // Makes the first buffer of the surface's size now, ahead of the drawing.
    void Prepare();
    // `drawn` runs once the compositor has drawn what the next Show or Commit shows.
    void WhenDrawn(std::function<void()> drawn);

private:
    struct Buffer;
    DeviceSurface(wl_surface* parent, wl_surface* surface);  // equal: the window's own
    Buffer* Free();
    void OwnScale();

    wl_surface* parent_;
    wl_surface* surface_;
    struct Objects;
    std::unique_ptr<Objects> objects_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    Buffer* front_ = nullptr;  // what the compositor shows
    Buffer* back_ = nullptr;   // the one Begin gave
    QRect place_;
    QSize pixels_;
    struct Frame;
    std::unique_ptr<Frame> frame_;  // the word awaited that a commit was drawn
};

}  // namespace platform::wayland
