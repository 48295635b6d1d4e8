#pragma once
#include <QByteArray>
#include <QColor>
#include <QEvent>
#include <QIcon>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ScreenAsSeen.h"
#include "base/Canvas.h"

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
    // The tray's window now, 0 for none: a new window is another tray.
    virtual unsigned Owner() const = 0;
    bool There() const { return Owner() != 0; }
};

// Device pixels per unit of a window's own coordinates, as a fraction: whole pixels
// come out of whole units only at multiples of `den` (5 / 4: every 4 units are 5 pixels).
struct Scale {
    int num = 1;
    int den = 1;
    double Value() const { return double(num) / den; }
    bool operator==(const Scale& o) const { return num == o.num && den == o.den; }
};

// Pixels of ours shown one to one on an output's pixels, over a part of a Qt window,
// where the window system would scale what Qt draws. It takes no input.
class DeviceSurface {
public:
    virtual ~DeviceSurface() = default;
    // Whether it still lies over the window: Qt may make the window anew when shown.
    virtual bool Covers(QWindow* window) const = 0;
    // Lays it at `place` (the window's units) with `pixels` output pixels. Nothing
    // shows until all of it is drawn; with no pixels nothing shows at all.
    virtual void Place(const QRect& place, const QSize& pixels) = 0;
    virtual QRect Where() const = 0;
    virtual QSize Pixels() const = 0;
    // The buffer for the next picture, as shown now but in `damage` (its pixels),
    // which the caller draws; then Show(damage).
    virtual QImage& Begin(const QRegion& damage) = 0;
    virtual void Show(const QRegion& damage) = 0;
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

    // A frameless window of ours over the whole desktop: before it is mapped, asks
    // the window manager for all of it, panels included, above the rest (`cover`
    // false takes that back); once mapped, asks it to span `monitors` (in the window
    // system's order). Nothing where the compositor places every window.
    virtual void AskToCover(WId window, const std::vector<QRect>& monitors, bool cover) const = 0;
    virtual void SpanMonitors(WId window, const std::vector<QRect>& monitors) const = 0;
    // Where the window's top-left corner lies on the screen now, device pixels, as
    // the window system says: a window manager may have put it elsewhere than asked.
    // Nothing where it does not say.
    virtual std::optional<QPoint> WhereOnScreen(WId window) const = 0;
    // Whether a native event Qt hands one of our windows tells that it may lie
    // elsewhere on the screen now, though Qt may see no move (a window manager
    // moving it back to where Qt thought it was).
    virtual bool MayHaveMoved(const QByteArray& eventType, const void* message) const = 0;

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

    // An icon of the program's own docked in the XEmbed tray there is now, for when
    // Qt settled on the other kind of notification area; the right button's release
    // over it calls `menu`. Null where the session has no XEmbed trays.
    virtual std::unique_ptr<QWidget> DockInXEmbedTray(const QIcon& icon, const QString& hint,
                                                      std::function<void()> menu) const = 0;

    // The scale at which the output of `screen` shows a window's own units, where the
    // window system may differ from Qt's ratio (Wayland: Qt 6.4 draws at the next
    // whole scale of a fractional one, for the compositor to shrink); nothing where
    // Qt's ratio is the scale.
    virtual std::optional<Scale> SurfaceScale(const QScreen* screen) const = 0;
    // A surface of ours over `window` for pixels 1:1 where SurfaceScale says the
    // window system scales Qt's drawing; null where it cannot be had.
    virtual std::unique_ptr<DeviceSurface> SurfaceOver(QWindow* window) const = 0;
    // The largest client area (device pixels) that leaves `window`, with its frame,
    // on its output: where the compositor places windows, one larger than its output
    // opens partly off it. Not yet shown, it may go on any output. Unbounded where
    // windows keep their own places.
    virtual QSize OutputRoom(const QWindow* window, bool shown) const = 0;
    // Whether a window may have a window-wide opacity.
    virtual bool HasWindowOpacity() const = 0;
    // Asks for the input focus for the shown `window`, bringing it to the front.
    virtual void AskForFocus(QWidget* window) const = 0;

    // Sends what Qt has buffered for the window system, while the loop does not run.
    virtual void Flush() const = 0;

    // While on, losing the display ends the program with 0, as the end of a session
    // does; Qt would exit with 1.
    virtual void EndWithZeroOnLostDisplay(bool on) const = 0;

    // At the program's end, once its windows are gone: what the desktop was asked for
    // and may still give (a screenshot) is waited for as long as it could come, and
    // cleared away. Nothing where nothing was asked.
    virtual void FinishPendingGrabs() const = 0;
};

// Where no X server stands behind Qt: nothing of an X window manager, its frames,
// the XEmbed tray or the server's exposures is there to ask or watch.
class WindowSystemWithoutX : public WindowSystem {
public:
    std::optional<QMargins> AskFrameExtents(WId) const override { return std::nullopt; }
    std::optional<QMargins> FrameExtents(WId) const override { return std::nullopt; }
    void AskToCover(WId, const std::vector<QRect>&, bool) const override {}
    void SpanMonitors(WId, const std::vector<QRect>&) const override {}
    std::optional<QPoint> WhereOnScreen(WId) const override { return std::nullopt; }
    bool MayHaveMoved(const QByteArray&, const void*) const override { return false; }
    std::unique_ptr<QWidget> DockInXEmbedTray(const QIcon&, const QString&,
                                              std::function<void()>) const override {
        return nullptr;
    }
    void WatchWhatPopupUncovers(QWidget*) const override {}
    void WatchWhatWindowUncovers(QWidget*) const override {}
    void HoldPointerUntilShown(QWidget*) const override {}
    bool FocusLossPending() const override { return false; }
    std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()>) const override {
        return nullptr;
    }
    void EndWithZeroOnLostDisplay(bool) const override {}
};

}  // namespace platform
