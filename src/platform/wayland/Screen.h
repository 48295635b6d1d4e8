#pragma once
#include "platform/Screen.h"

namespace platform::wayland {

// A Wayland session's outputs, laid out in the overlay's desktop pixels. Only the
// compositor has their pixels: the program never reads them itself.
class Screen : public platform::Screen {
public:
    std::vector<Monitor> Monitors() const override;
    std::vector<ScreenScale> Scales() const override;
    bool Composited() const override { return false; }
    // Qt reads nothing there: never a black picture in place of the screen.
    QImage Read(const QRect& area, const base::Darkening* dark, QImage* darkened) const override;
    void WaitForRest(const QRect&, const std::function<void()>& read) const override { read(); }
    void GiveBackMemory() const override {}
    void PrepareToRead() const override {}
};

}  // namespace platform::wayland
