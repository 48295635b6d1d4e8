#pragma once
#include <QRect>
#include <QRegion>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace platform {

// The bookkeeping, from what the server reports on one connection in its order.
// The server fills an uncovered part with the window's background and reports
// that drawing before it asks the owner to repaint (the exposure); what is drawn
// in the exposed part after that is the owner answering. Many owners leave their
// background to the server and draw only their lines and letters, some of their
// windows nothing at all (a button whose label lies outside the part): the first
// drawing in any part an owner was asked to repaint counts for all its parts, and
// the quiet time after the wait takes in the rest of its drawing. A part no one is
// asked to repaint (no owner wants exposures, as on the bare root) keeps its
// background and is not waited for.
class UncoveredPlace {
public:
    // `place`: where the popup lies, screen coordinates in device pixels.
    explicit UncoveredPlace(const QRect& place) : place_(place) {}

    void PopupGone() { gone_ = true; }
    // `owner` (the client that made the window) was asked to repaint `r` (screen
    // coordinates); counts only after the popup went.
    void Exposed(std::uint32_t owner, const QRect& r);
    void Drawn(const QRect& r);

    bool Gone() const { return gone_; }
    bool Repainted() const { return gone_ && waiting_.empty(); }
    // The exposed parts whose owners have drawn nothing in them yet.
    QRegion Pending() const;
    QRect Place() const { return place_; }

private:
    QRect place_;
    bool gone_ = false;
    std::map<std::uint32_t, QRegion> waiting_;  // by owner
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

}  // namespace platform
