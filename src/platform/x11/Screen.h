#pragma once
#include <xcb/xcb.h>

#include "platform/Screen.h"

namespace platform::x11 {

// The X server's screen: RandR's monitors, the root window's pixels read through
// shared memory, the damage the server reports for the wait at rest.
class Screen : public platform::Screen {
public:
    std::vector<Monitor> Monitors() const override;
    std::vector<ScreenScale> Scales() const override;
    bool Composited() const override;
    QImage Read(const QRect& area, const base::Darkening* dark, QImage* darkened) const override;
    void WaitForRest(const QRect& area, const std::function<void()>& read) const override;
    void GiveBackMemory() const override;
    void PrepareToRead() const override;
};

// Whether a compositing manager owns the screen's _NET_WM_CM_S selection.
bool Composited(xcb_connection_t* c);

}  // namespace platform::x11
