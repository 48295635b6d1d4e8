/*
 * Turns two points of the overlay into a picture in the editor. CaptureArea works out the
 * rectangle in 64 bits, refuses sides that do not fit an int, reads the screen beneath the
 * overlay, hands the pixels to Form2, then sizes, places and shows it. The caller hides the
 * overlay first, as a fresh read could otherwise catch it.
 */
#include "CaptureArea.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/Exception.h"
#include "editor/Image.h"
#include "editor/edit.h"
#include "ui/Application.h"

namespace {

constexpr int64_t IntMax = std::numeric_limits<int>::max();
constexpr int64_t IntMin = std::numeric_limits<int>::min();

// Stops at the nearest int, so that a far corner does not wrap round to the other side of the
// desktop.
int Clamped(int64_t v) { return static_cast<int>(std::clamp(v, IntMin, IntMax)); }

// The screen under `area` as the user saw it the instant the overlay went.
QImage ScreenBeneathOverlay(const QRect& area) {
    // Without a compositor the overlay painted a copy of the screen, which is what
    // the user saw; the windows it uncovered may still be repainting themselves.
    QImage seen = ui::TakeScreenAsSeen(area);
    if (!seen.isNull() || area.isEmpty()) return seen;
    // A compositor repaints the uncovered area on its own time.
    QImage pixels;
    // The read runs inside the wait and may be repeated; the last one is the result.
    ui::WaitForScreenAtRest(area, [&] {
        pixels = QImage();  // its memory for the next read
        pixels = ui::GrabScreen(area);
    });
    return pixels;
}

void PlaceEditor() {
    const std::vector<ui::Monitor> monitors = ui::Monitors();
    const ui::Window* focused = ui::Application::Instance().LastFocused();
    if (monitors.size() < 2 || !focused) return;
    const QRect editor(Form2->Left(), Form2->Top(), Form2->Width(), Form2->Height());
    const QRect last(focused->Left(), focused->Top(), focused->Width(), focused->Height());
    const QPoint at = PlaceOnMonitor(editor, last, monitors);
    Form2->SetLeft(at.x());
    Form2->SetTop(at.y());
}

}  // namespace

// With X1 = 300, X2 = 100 and a desktop starting at -1920, left is 100 - 1920 = -1820 and width is
// 200. Equal points give a width of 0.
CaptureRect CaptureRectOf(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const QPoint& desktopOrigin) {
    return {(X1 < X2 ? X1 : X2) + int64_t(desktopOrigin.x()),
            (Y1 < Y2 ? Y1 : Y2) + int64_t(desktopOrigin.y()), std::abs(int64_t(X2) - X1),
            std::abs(int64_t(Y2) - Y1)};
}

QPoint PlaceOnMonitor(const QRect& window, const QRect& focused, const std::vector<ui::Monitor>& monitors) {
    if (monitors.empty()) return window.topLeft();
    const ui::Monitor& target = ui::MostOverlapped(monitors, focused);
    const ui::Monitor& current = ui::MostOverlapped(monitors, window);
    if (&target == &current) return window.topLeft();
    const QRect m = target.geometry;
    // A window 800 wide at 1000 on a monitor starting at 0, moved to one 1280 wide starting at
    // 1920, first lands at 2920; its right edge, 3720, passes 3200, so it is pulled back to 2400.
    QPoint at = m.topLeft() + (window.topLeft() - current.geometry.topLeft());
    if (at.x() + window.width() > m.x() + m.width()) at.setX(m.x() + m.width() - window.width());
    if (at.y() + window.height() > m.y() + m.height()) at.setY(m.y() + m.height() - window.height());
    return at;
}

void CaptureArea(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    Picture bitmap;
    const CaptureRect r = CaptureRectOf(X1, Y1, X2, Y2, ui::VirtualDesktop().topLeft());
    // Has to precede the casts below: points at the two ends of int32_t lie 4294967295 apart, more
    // than an int holds.
    if (r.width > IntMax || r.height > IntMax)
        throw base::Exception("EOutOfResources", "Out of system resources");
    bitmap.size = QSize(int(r.width), int(r.height));
    const QRect source(QPoint(Clamped(r.left), Clamped(r.top)), bitmap.size);
    bitmap.size = ui::PictureSizeOf(source);
    // Without pixels the area is empty, and ScreenBeneathOverlay returns before it waits for the
    // screen.
    bitmap.pixels = ScreenBeneathOverlay(bitmap.HasPixels() ? source : QRect());
    Form2->SetPicture(std::move(bitmap));
    Form2->Image1->SetAutoSize(true);
    Form2->SetAutoSize(true);
    // Reads the editor's width and height, so it follows the calls that may change them, and
    // precedes Show so that the window is not seen to jump.
    PlaceEditor();
    Form2->Show();
}
