#pragma once
#include <QColor>
#include <QEvent>
#include <QMargins>
#include <QPoint>
#include <QRegion>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ScreenAsSeen.h"
#include "base/Canvas.h"

class QWidget;

namespace platform {

// What a translucent full-desktop window of ours draws, for a stand-in that shows
// it where the window itself cannot be shown so.
struct OverlayOwner {
    std::function<const std::vector<base::Canvas::Op>&()> ops;  // the drawing, client pixels
    std::function<QColor()> face;                               // where the drawing has nothing
    // Mouse events in the window's own client pixels.
    std::function<void(QEvent::Type, Qt::MouseButton, QPoint)> mouse;
    std::function<void(QPoint)> move;
};

// The stand-in, up while it lives.
class Overlay {
public:
    virtual ~Overlay() = default;
    // The owner's drawing changed in `client` (its client pixels).
    virtual void Changed(const QRegion& client) = 0;
    virtual void SetCursor(Qt::CursorShape shape) = 0;
    virtual void Activate() = 0;
    // Takes the stand-in down; what it showed, for the cut.
    virtual std::unique_ptr<SeenPicture> Close() = 0;
};

// The picture of the screen a stand-in shows, taken before anything of ours changes.
class FrozenScreen {
public:
    virtual ~FrozenScreen() = default;
    // Puts the stand-in up: `origin` is the owner's top-left corner in desktop pixels,
    // `alpha` its opacity of 255.
    virtual std::unique_ptr<Overlay> Show(QPoint origin, int alpha, OverlayOwner owner) = 0;
};

// An XEmbed tray manager, as far as the program watches for one.
class TrayManagerWatch {
public:
    virtual ~TrayManagerWatch() = default;
    virtual bool There() const = 0;
};

// How the program's windows meet the window system.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Whether a window of ours goes where it asks to be; where the compositor places
    // every window, asking would only confuse Qt about the window's screen.
    virtual bool PlacesOwnWindows() const = 0;

    // The frame the window manager puts around a top-level window, in device pixels.
    // Asking up front lets a window know its outer size before it was ever framed on
    // the screen; asks and waits for the answer, a bounded time. Nothing when no
    // window manager answers.
    virtual std::optional<QMargins> AskFrameExtents(WId window) const = 0;
    // What the window carries now.
    virtual std::optional<QMargins> FrameExtents(WId window) const = 0;

    // Where no window of ours can be blended over the screen nor cover the whole
    // desktop (Wayland), the picture of the screen a translucent full-desktop window
    // shows instead, taken now; throws with the reason where the session gives none.
    // Null where the window can show itself.
    virtual std::unique_ptr<FrozenScreen> FreezeForOverlay() const = 0;

    // From each showing of `popup` on, watches what lies under it, so that the wait
    // for the screen at rest after it went also waits for the windows it uncovered.
    virtual void WatchWhatPopupUncovers(QWidget* popup) const = 0;
    // From each hiding of `window` on, watches what repaints the place it leaves
    // where that is not the window's owner but someone else (a compositor), so that
    // the wait for the screen at rest after it went waits for that.
    virtual void WatchWhatWindowUncovers(QWidget* window) const = 0;
    // `window` is about to wait for the screen at rest before it shows: a press made
    // meanwhile reaches it once it is shown, with what the pointer did after it,
    // rather than going to what lies beneath.
    virtual void HoldPointerUntilShown(QWidget* window) const = 0;

    // Qt hears a moment after the window system that the input focus left our
    // windows (and then closes every open popup): whether that news is still to come.
    virtual bool FocusLossPending() const = 0;

    // Watches for an XEmbed tray manager: `news` runs when one may have come. Null
    // where the session has none.
    virtual std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()> news) const = 0;

    // Sends what Qt has buffered for the window system, while the loop does not run.
    virtual void Flush() const = 0;

    // While on, losing the display ends the program with 0, as the end of a session
    // does; Qt would exit with 1.
    virtual void EndWithZeroOnLostDisplay(bool on) const = 0;
};

}  // namespace platform
