#pragma once
#include <QRect>
#include <QRegion>
#include <chrono>
#include <functional>

class QWidget;

namespace ui {

// Without a compositor the windows a popup of ours covered get their pictures back
// only when their owners repaint, some of them slowly, and until then the server
// shows their background there. From each showing of `popup` on, watches what lies
// under it, so that the first WaitForScreenAtRest after it went also waits until
// every window it uncovered has repainted its part. Nothing on other platforms or
// with a compositor.
void WatchWhatPopupUncovers(QWidget* popup);

// The part of WaitForScreenAtRest for that: returns once the place of the popup
// that went last has been repainted, at the latest after LongestMs; at once when
// no popup of ours went since its last showing or the place was waited for already.
void WaitForUncoveredRepaint();

// The bookkeeping, from what the server reports on one connection in its order.
// The server fills an uncovered part with the window's background and reports
// that drawing before it asks the owner to repaint (the exposure); what is drawn
// there after the exposure is the owner's picture. A part no one is asked to
// repaint (no owner wants exposures, as on the bare root) keeps its background
// and is not waited for.
class UncoveredPlace {
public:
    // `place`: where the popup lies, screen coordinates in device pixels.
    explicit UncoveredPlace(const QRect& place) : place_(place) {}

    void PopupGone() { gone_ = true; }
    // An owner was asked to repaint `r` (screen coordinates); only after the popup went.
    void Exposed(const QRect& r) {
        if (gone_) pending_ += r & place_;
    }
    void Drawn(const QRect& r) { pending_ -= r; }

    bool Gone() const { return gone_; }
    bool Repainted() const { return gone_ && pending_.isEmpty(); }
    const QRegion& Pending() const { return pending_; }
    QRect Place() const { return place_; }

private:
    QRect place_;
    bool gone_ = false;
    QRegion pending_;
};

enum class RepaintEnd { Repainted, Bound };

// The waiting rule on its own. `receive(t)` waits up to t for reports and takes
// them into the place; with t zero it takes those that have come. Returns once
// the place has been repainted, or after `longest`.
using RepaintClock = std::chrono::steady_clock;
RepaintEnd WaitUntilRepainted(const UncoveredPlace& place,
                              const std::function<RepaintClock::time_point()>& now,
                              const std::function<void(std::chrono::milliseconds)>& receive,
                              std::chrono::milliseconds longest);

}  // namespace ui
