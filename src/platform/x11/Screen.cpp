/*
 * Answers for the X screen over Qt's own connection. Read copies the root window's pixels itself
 * where RootIsRgb32 accepts their layout, and otherwise grabs through Qt; the darkened copy is
 * filled along with the plain one. PrepareToRead attaches the shared segment ahead of a read, and
 * GiveBackMemory drops it, after which the next read attaches a new one.
 */
#include "Screen.h"

#include <string>
#include <utility>

#include "DamageWatch.h"
#include "Monitors.h"
#include "ShmRead.h"
#include "Xcb.h"
#include "base/PictureMemory.h"
#include "platform/QtScreens.h"

namespace platform::x11 {

std::vector<Monitor> Screen::Monitors() const { return x11::Monitors(QtConnection()); }

// The server's own sizes, where Qt rounded the product of the ratio.
std::vector<ScreenScale> Screen::Scales() const { return QtScales(Monitors()); }

bool Screen::Composited() const { return x11::Composited(QtConnection()); }

QImage Screen::Read(const QRect& area, const base::Darkening* dark, QImage* darkened) const {
    QImage out = base::NewPicture(area.size());
    if (dark) *darkened = base::NewPicture(area.size());
    xcb_connection_t* c = QtConnection();
    xcb_screen_t* root = c ? RootScreen(c) : nullptr;
    if (!c || !RootIsRgb32(c, root)) {
        out = GrabThroughQt(area, std::move(out));
        if (dark) base::Darken(out, *dark, *darkened);
        return out;
    }
    const QRect part = area.intersected(QRect(0, 0, root->width_in_pixels, root->height_in_pixels));
    // Only what lies on the root gets copied, so the rest must be black beforehand: an area from x
    // = -10, 100 wide, leaves a part 90 wide, copied in at column 10.
    if (part != area) {
        out.fill(Qt::black);
        if (dark) darkened->fill(Qt::black);
    }
    if (part.isEmpty()) return out;
    // A refused read is not reported, as a failed screen copy is not; it shows black.
    if (!ReadRoot(c, root, part, out, part.topLeft() - area.topLeft(), dark, darkened)) {
        // Bands copied before the refusal are blackened too.
        out.fill(Qt::black);
        if (dark) darkened->fill(Qt::black);
    }
    return out;
}

void Screen::WaitForRest(const QRect& area, const std::function<void()>& read) const {
    WaitForScreenAtRest(area, read);
}

void Screen::GiveBackMemory() const { GiveBackReadSegment(); }

void Screen::PrepareToRead() const {
    if (xcb_connection_t* c = QtConnection(); c && RootIsRgb32(c, RootScreen(c)))
        PrepareReadSegment(c, RootScreen(c));
}

bool Composited(xcb_connection_t* c) {
    if (!c) return false;
    // Asked at every showing of a translucent window: the name's atom once.
    static xcb_connection_t* known = nullptr;
    static xcb_atom_t atom = XCB_ATOM_NONE;
    // An atom holds only for the server that gave it, so another connection asks again; on screen
    // 0 the name is _NET_WM_CM_S0.
    if (known != c) {
        atom = InternAtom(c, "_NET_WM_CM_S" + std::to_string(ScreenNumber()));
        known = c;
    }
    if (atom == XCB_ATOM_NONE) return false;
    const auto owner = Own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

}  // namespace platform::x11
