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
#include "base/Canvas.h"
#include "platform/Grabber.h"
#include "platform/WindowSystem.h"

namespace platform::wayland {

class OutputWindow;

// Takes the picture of every output through `grabber`, once: the compositor alone
// has the pixels, and what the overlay shows and the selection cuts is this frozen
// picture. Throws base::Exception with the reason when the session gives none (no
// grabber, or a grab that fails).
Frozen FreezeScreen(ScreenGrabber* grabber);

// A translucent full-desktop window in a Wayland session: one frameless full-screen
// window per output, each showing its part of the frozen picture with the window's
// drawing blended over it, as a compositor blends a translucent window over the
// screen. Mouse events come back in the window's own client pixels (desktop pixels
// from its top-left corner).
class Overlay : public platform::Overlay {
public:
    using Owner = OverlayOwner;

    // `origin`: the owner's top-left corner in desktop pixels; `alpha` of 255.
    Overlay(Frozen frozen, QPoint origin, int alpha, Owner owner);
    // `windows`: those made for it while the picture was taken.
    Overlay(Frozen frozen, QPoint origin, int alpha, Owner owner,
            std::vector<std::unique_ptr<OutputWindow>> windows);
    ~Overlay() override;
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    void Changed(const QRegion& client) override;
    void SetCursor(Qt::CursorShape shape) override;
    void Activate() override;
    // Takes the windows down; the frozen picture, for the cut.
    std::unique_ptr<SeenPicture> Close() override;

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
    std::vector<std::unique_ptr<OutputWindow>> windows_;
};

// The frozen picture and the overlay's windows, not yet showing anything, until
// the overlay shows it.
class FrozenOverlay : public FrozenScreen {
public:
    FrozenOverlay(Frozen frozen, std::vector<std::unique_ptr<OutputWindow>> windows);
    ~FrozenOverlay() override;
    std::unique_ptr<platform::Overlay> Show(QPoint origin, int alpha, OverlayOwner owner) override;

private:
    Frozen frozen_;
    std::vector<std::unique_ptr<OutputWindow>> windows_;
};

// FreezeScreen with the overlay's windows made first, so that the compositor has
// set them up by the time the picture comes. Throws as FreezeScreen does.
std::unique_ptr<FrozenScreen> FreezeForOverlay(ScreenGrabber* grabber);

}  // namespace platform::wayland
