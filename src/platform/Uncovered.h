#pragma once
#include <QRect>
#include <QRegion>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace platform {

using RepaintClock = std::chrono::steady_clock;

// After the last drawing of a repainter that may draw in steps, the rest of its
// drawing is taken in for so long.
constexpr std::chrono::milliseconds QuietMs{30};
// A program that drew nothing in its parts this long after it was asked to repaint
// them (or after it answered a ping) is done with: the server's fill is its picture.
constexpr std::chrono::milliseconds SoonMs{100};
// No wait for the screen at rest takes longer.
constexpr std::chrono::milliseconds LongestMs{1000};

// Who repaints a part that one of our windows uncovered, as far as waiting for it goes.
enum class Repainter {
    // A program that may draw nothing there at all, or paint in steps (clear, then
    // lines and letters): done with once it has been quiet a while, or soon after
    // the exposure if it drew nothing.
    Program,
    // A program that answers the window manager's ping (the toolkits that paint
    // each exposure complete, off the screen, and put it at once): done once it has
    // drawn all its parts, or, having drawn nothing, soon after its answer, which
    // tells that it has handled the exposure; a busy one answers late.
    AnsweringProgram,
    // The compositor: waited for until it drew, then until it has been quiet a while,
    // since one that fades a window out repaints its place in steps.
    Compositor,
};

enum class RepaintEnd {
    NothingToWaitFor,  // no one was asked to repaint any of it (the bare root)
    Repainted,         // every repainter drew
    LeftToTheServer,   // some drew nothing; the server's fill is the picture there
    Bound,             // LongestMs passed first
};

// The bookkeeping, from what the server reports on one connection in its order.
// The server fills an uncovered part with the window's background and reports
// that drawing before it asks the owner to repaint (the exposure); what is drawn
// in the exposed part after that is the owner answering. Many owners leave their
// background to the server and draw only their lines and letters, some of their
// windows nothing at all (a button whose label lies outside the part): the drawing
// in any part an owner was asked to repaint counts for all its parts. A part no one
// is asked to repaint (no owner wants exposures, as on the bare root) keeps its
// background and is not waited for. Only the picture's part of the place counts:
// drawing elsewhere cannot change what the picture holds.
class UncoveredPlace {
public:
    using Time = RepaintClock::time_point;

    // `place`: where our window lay, screen coordinates in device pixels.
    explicit UncoveredPlace(const QRect& place) : place_(place), picture_(place) {}

    // The part of the screen the picture is read from; the whole place until set.
    void ReadFrom(const QRect& picture) { picture_ = place_ & picture; }

    void WindowGone() { gone_ = true; }
    // `owner` (the client that made the window, or the compositor) was asked to
    // repaint `r` (screen coordinates) at `t`; counts only after the window went.
    void Exposed(std::uint32_t owner, Repainter kind, const QRect& r, Time t);
    void Drawn(const QRect& r, Time t);
    // `owner` answered a ping sent after the exposures it was asked.
    void Answered(std::uint32_t owner, Time t);

    bool Gone() const { return gone_; }
    QRect Place() const { return place_; }
    // When every repainter is done with if nothing more is reported; none while
    // one is still to draw or answer, or before the window went.
    std::optional<Time> DoneAt() const;
    bool Done(Time now) const {
        const auto at = DoneAt();
        return at && *at <= now;
    }
    // Every repainter has drawn or is done with: what is on the screen now may be
    // read, to be read again if more is drawn.
    bool Settling(Time now) const;
    // Drawing in the picture's part of the place reported since the last call.
    bool TakeFresh();
    // How the wait ended, once Done; Bound is for the caller to say.
    RepaintEnd End() const;
    // The parts, in the picture, whose repainters have drawn nothing in them yet.
    QRegion Pending() const;
    // Repainters counted by what they drew: all their parts, some, nothing.
    struct Count {
        int all = 0, some = 0, nothing = 0;
    };
    Count Counted() const;

private:
    struct Asked {
        Repainter kind;
        QRegion parts;  // within the place
        Time at;        // the last exposure
        QRegion drawn;  // in the parts, since the first exposure
        std::optional<Time> lastDrawn;
        std::optional<Time> answered;
    };
    QRegion Wanted(const Asked& a) const { return a.parts & picture_; }
    std::optional<Time> DoneAt(const Asked& a) const;

    QRect place_;
    QRect picture_;
    bool gone_ = false;
    bool fresh_ = false;
    std::map<std::uint32_t, Asked> asked_;  // by owner
};

}  // namespace platform
