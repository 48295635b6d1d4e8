/*
 * Feeds ui::UncoveredPlace made-up sequences of reports and checks when it counts the place a
 * popup has left as repainted. Both tests go through Take, which turns a Report into the matching
 * call on the place. The first looks at the state after a whole sequence, the second runs
 * ui::WaitUntilRepainted over reports that carry times. Its clock is moved by the receive callback
 * alone, so a wait of a second takes no real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ui/Uncovered.h"

namespace {

using std::chrono::milliseconds;

// What the server reports on the watching connection, in its order.
struct Report {
    // Gone needs no rectangle: Take leaves area unread for it.
    enum Kind { Gone, Exposed, Drawn } kind;
    QRect area = {};
};

void Take(ui::UncoveredPlace& place, const Report& r) {
    switch (r.kind) {
        case Report::Gone:
            place.PopupGone();
            break;
        case Report::Exposed:
            place.Exposed(r.area);
            break;
        case Report::Drawn:
            place.Drawn(r.area);
            break;
    }
}

// The popup's place; a window beneath covers its left part, the root the rest.
const QRect Place(100, 100, 200, 100);
// Spans x 50 to 199 and y 80 to 279; its overlap with Place is x 100 to 199 and y 100 to 199,
// which is WindowPart.
const QRect Window(50, 80, 150, 200);        // reaches out of the place
const QRect WindowPart(100, 100, 100, 100);  // what the popup covered of it
const QRect RootPart(200, 100, 100, 100);
const QRect Other(600, 400, 50, 50);  // far from the place

}  // namespace

// Once the popup is gone, an exposure adds its overlap with the place to what is pending, and a
// later drawing takes its own overlap away. Reports before Gone leave no trace. Nothing pending is
// not enough to be repainted: the empty sequence has 0 pixels and still expects false, as the
// popup is up.
TEST(UncoveredPlace, IsRepaintedOnceEveryExposedPartIsDrawnAfterItsExposure) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        bool repainted;
        int pendingPixels;
    };
    // 100 * 100 = 10000. Half repainted leaves rows 150 to 199, so 5000; exposures 30 and 70 rows
    // high with 60 rows drawn leave 40 rows, so 4000.
    const int windowPixels = WindowPart.width() * WindowPart.height();
    const std::vector<Case> cases = {
        {"popup still shown", {}, false, 0},
        {"bare root: only the server's fill, which no one repaints",
         {{Report::Gone}, {Report::Drawn, RootPart}},
         true,
         0},
        {"the fill comes before the exposure and is not the owner's picture",
         {{Report::Gone}, {Report::Drawn, WindowPart}, {Report::Exposed, Window}},
         false,
         windowPixels},
        {"the owner repaints after the exposure",
         {{Report::Gone}, {Report::Drawn, WindowPart}, {Report::Exposed, Window}, {Report::Drawn, Window}},
         true,
         0},
        {"drawing elsewhere",
         {{Report::Gone}, {Report::Exposed, Window}, {Report::Drawn, Other}},
         false,
         windowPixels},
        {"half of it repainted",
         {{Report::Gone}, {Report::Exposed, Window}, {Report::Drawn, QRect(100, 100, 100, 50)}},
         false,
         windowPixels / 2},
        {"repainted in strips",
         {{Report::Gone},
          {Report::Exposed, Window},
          {Report::Drawn, QRect(100, 100, 100, 50)},
          {Report::Drawn, QRect(0, 150, 400, 50)}},
         true,
         0},
        {"an exposure in several rectangles",
         {{Report::Gone},
          {Report::Exposed, QRect(100, 100, 100, 30)},
          {Report::Exposed, QRect(100, 130, 100, 70)},
          {Report::Drawn, QRect(100, 100, 100, 60)}},
         false,
         100 * 40},
        {"drawing before the popup went does not count",
         {{Report::Drawn, WindowPart}, {Report::Gone}, {Report::Exposed, WindowPart}},
         false,
         windowPixels},
        {"exposures while it was shown do not count",
         {{Report::Exposed, WindowPart}, {Report::Gone}},
         true,
         0},
        {"two windows, one repaints",
         {{Report::Gone},
          {Report::Exposed, WindowPart},
          {Report::Exposed, RootPart},
          {Report::Drawn, RootPart}},
         false,
         windowPixels},
        {"two windows, both repaint, the other way round",
         {{Report::Gone},
          {Report::Exposed, WindowPart},
          {Report::Exposed, RootPart},
          {Report::Drawn, RootPart},
          {Report::Drawn, WindowPart}},
         true,
         0},
        {"a second exposure of a repainted part",
         {{Report::Gone},
          {Report::Exposed, WindowPart},
          {Report::Drawn, WindowPart},
          {Report::Exposed, WindowPart}},
         false,
         windowPixels},
        {"an exposure outside the place", {{Report::Gone}, {Report::Exposed, Other}}, true, 0},
    };
    for (const Case& k : cases) {
        ui::UncoveredPlace place(Place);
        for (const Report& r : k.reports) Take(place, r);
        EXPECT_EQ(place.Repainted(), k.repainted) << k.name;
        int pixels = 0;
        // The rectangles of a region do not overlap, so their areas add up to its pixels.
        for (const QRect& r : place.Pending()) pixels += r.width() * r.height();
        EXPECT_EQ(pixels, k.pendingPixels) << k.name;
        // Window reaches out of Place, so an exposure kept unclipped would fail here. The empty
        // region needs its own branch, because QRect::contains is false for a null rectangle.
        EXPECT_TRUE(Place.contains(place.Pending().boundingRect()) || place.Pending().isEmpty()) << k.name;
    }
}

namespace {

struct ClockFake {
    int ms = 0;
    ui::RepaintClock::time_point Now() const { return ui::RepaintClock::time_point(milliseconds(ms)); }
};

struct Timed {
    int at;  // ms after the start of the wait; negative: before it
    Report report;
};

}  // namespace

TEST(UncoveredPlace, WaitEndsWhenRepaintedOrAtTheBound) {
    struct Case {
        const char* name;
        std::vector<Timed> reports;
        ui::RepaintEnd end;
        // Clock reading when the wait returns; 0 where the reports from before it already settle
        // the matter.
        int returnsAt;
    };
    const Report gone{Report::Gone};
    const Report exposed{Report::Exposed, WindowPart};
    const Report repainted{Report::Drawn, WindowPart};
    const std::vector<Case> cases = {
        {"over the bare root", {{-2, gone}, {-2, {Report::Drawn, Place}}}, ui::RepaintEnd::Repainted, 0},
        {"repainted before the wait",
         {{-5, gone}, {-5, exposed}, {-1, repainted}},
         ui::RepaintEnd::Repainted,
         0},
        {"a slow owner", {{-1, gone}, {-1, exposed}, {300, repainted}}, ui::RepaintEnd::Repainted, 300},
        {"drawing elsewhere meanwhile",
         {{-1, gone},
          {-1, exposed},
          {10, {Report::Drawn, Other}},
          {20, {Report::Drawn, Other}},
          {120, repainted}},
         ui::RepaintEnd::Repainted,
         120},
        {"an owner that never repaints", {{-1, gone}, {-1, exposed}}, ui::RepaintEnd::Bound, 1000},
        {"repainted too late", {{-1, gone}, {-1, exposed}, {1500, repainted}}, ui::RepaintEnd::Bound, 1000},
    };
    for (const Case& k : cases) {
        ClockFake clock;
        ui::UncoveredPlace place(Place);
        std::size_t next = 0;
        // Plays the connection: comes back at the next report or after upTo, whichever is sooner.
        // For the slow owner the first call takes both reports of -1 with the clock still at 0,
        // and a later one moves it to 300.
        auto receive = [&](milliseconds upTo) {
            const int until = clock.ms + static_cast<int>(upTo.count());
            // What has come by now, else the first report within the time.
            if (next == k.reports.size() || k.reports[next].at > until) {
                // Time has to pass here too, or a wait for an owner that never repaints would not
                // reach its bound.
                clock.ms = until;
                return;
            }
            // Reports from before the wait have negative times; max keeps the clock from running
            // backwards.
            clock.ms = std::max(clock.ms, k.reports[next].at);
            // Hands over everything due, so reports at -5, -5 and -1 all arrive in one call at 0.
            while (next < k.reports.size() && k.reports[next].at <= clock.ms)
                Take(place, k.reports[next++].report);
        };
        const ui::RepaintEnd end = ui::WaitUntilRepainted(
            place, [&] { return clock.Now(); }, receive, milliseconds(1000));
        EXPECT_EQ(end, k.end) << k.name;
        EXPECT_EQ(clock.ms, k.returnsAt) << k.name;
    }
}
