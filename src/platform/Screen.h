#pragma once
#include <QImage>
#include <QRect>
#include <functional>
#include <vector>

#include "base/Darkening.h"

namespace platform {

// One monitor in device pixels of the screen.
struct Monitor {
    QRect geometry;
    bool primary = false;
};

// How Qt lays a screen out in its logical coordinates: the top-left corner stays
// at its device position and only sizes are divided by the ratio.
struct ScreenScale {
    QRect device;
    double ratio = 1;
};

// The screen as the session shows it to the program, in device pixels of the screen.
class Screen {
public:
    virtual ~Screen() = default;

    // The monitors as they are now; never cached.
    virtual std::vector<Monitor> Monitors() const = 0;
    // Qt's screens as they are now, each at its device rectangle.
    virtual std::vector<ScreenScale> Scales() const = 0;
    // Whether a compositing manager blends translucent windows on the display.
    virtual bool Composited() const = 0;

    // The pixels of the screen under `area` (not empty), black where it holds none;
    // with `dark`, `darkened` gets the same pixels darkened, in the same pass. Throws
    // base::Exception "EOutOfResources" when the picture cannot be made, and with the
    // reason where the session does not let the program read the screen.
    virtual QImage Read(const QRect& area, const base::Darkening* dark, QImage* darkened) const = 0;

    // Returns once what is repainted after a window of ours went away is on the
    // screen, reading `area` of it meanwhile: `read` runs at least once, and when
    // this returns, what it read last is what the screen shows at rest there.
    // Drawing outside `area` does not hold it up. Bounded.
    virtual void WaitForRest(const QRect& area, const std::function<void()>& read) const = 0;

    // Gives back what only reading the screen needs, for a program that has been
    // idle a while; the next read sets it up again.
    virtual void GiveBackMemory() const = 0;
    // Sets up again what reading the screen needs, ahead of a read likely to come.
    virtual void PrepareToRead() const = 0;
};

}  // namespace platform
