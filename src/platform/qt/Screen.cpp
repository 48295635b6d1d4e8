/*
 * Lists monitors and reads pixels through Qt, adding a darkened copy on request.
 */
#include "Screen.h"

#include <utility>

#include "base/PictureMemory.h"
#include "platform/QtScreens.h"

namespace platform::qt {

std::vector<Monitor> Screen::Monitors() const { return QtMonitors(); }

std::vector<ScreenScale> Screen::Scales() const { return QtScales({}); }

QImage Screen::Read(const QRect& area, const base::Darkening* dark, QImage* darkened) const {
    QImage out = base::NewPicture(area.size());
    // With dark given, darkened must point to an image; without it, darkened is left alone.
    if (dark) *darkened = base::NewPicture(area.size());
    out = GrabThroughQt(area, std::move(out));
    if (dark) base::Darken(out, *dark, *darkened);
    return out;
}

}  // namespace platform::qt
