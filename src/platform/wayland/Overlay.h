#pragma once
#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <functional>
#include <memory>
#include <vector>

#include "Layout.h"
#include "ui/Canvas.h"
#include "ui/Window.h"

namespace platform::wayland {

class OutputWindow;

// Takes the picture of every output, once: the compositor alone has the pixels,
// and what the overlay shows and the selection cuts is this frozen picture. Throws
// ui::Exception with the reason when the session gives none.
Frozen FreezeScreen();

// A translucent full-desktop window in a Wayland session: one frameless full-screen
// window per output, each showing its part of the frozen picture with the window's
// drawing blended over it, as a compositor blends a translucent window over the
// screen. Mouse events come back in the window's own client pixels (desktop pixels
// from its top-left corner).
class Overlay {
public:
    struct Owner {
        std::function<const std::vector<ui::Canvas::Op>&()> ops;  // the drawing, client pixels
        std::function<QColor()> face;                             // where the drawing has nothing
        std::function<void(QEvent::Type, ui::MouseButton, QPoint)> mouse;
        std::function<void(QPoint)> move;
    };

    // `origin`: the owner's top-left corner in desktop pixels; `alpha` of 255.
    Overlay(Frozen frozen, QPoint origin, int alpha, Owner owner);
    // Takes the windows down and keeps the picture for the cut (TakeFrozen).
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // The owner's drawing changed in `client` (its client pixels).
    void Changed(const QRegion& client);
    void SetCursor(Qt::CursorShape shape);
    void Activate();

    // For the windows.
    const Frozen& Picture() const { return frozen_; }
    // `scale`: the output's pixels per unit of the window.
    void Mouse(int output, QEvent::Type type, Qt::MouseButton button, const QPointF& local, double scale);
    // The output's device pixels in `device` as the user sees them: the owner's
    // drawing blended over the picture at the owner's opacity; drawn into `to` at `at`.
    QImage Shown(int output, const QRect& device) const;
    void Draw(int output, const QRect& device, QImage& to, const QPoint& at) const;

private:
    Frozen frozen_;
    QPoint origin_;
    int alpha_;
    Owner owner_;
    std::vector<QImage> darkened_;  // each picture under plain black
    std::vector<std::unique_ptr<OutputWindow>> windows_;
};

// What the last overlay showed, kept from its hiding until the cut takes it: the
// size of the picture of a rectangle of desktop pixels (its own size while nothing
// is kept), and the picture itself, which drops what was kept (null when nothing is).
QSize FrozenSize(const QRect& desktop);
QImage TakeFrozen(const QRect& desktop);

}  // namespace platform::wayland
