#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/Uncovered.h"

namespace {

using std::chrono::milliseconds;

// What the server reports on the watching connection, in its order.
struct Report {
    enum Kind { Gone, Exposed, Drawn } kind;
    QRect area = {};
    std::uint32_t owner = 0;
};

void Take(platform::UncoveredPlace& place, const Report& r) {
    switch (r.kind) {
        case Report::Gone:
            place.PopupGone();
            break;
        case Report::Exposed:
            place.Exposed(r.owner, r.area);
            break;
        case Report::Drawn:
            place.Drawn(r.area);
            break;
    }
}

// The popup's place; a window of owner 1 beneath covers its left part, of owner 2 its right.
const QRect Place(100, 100, 200, 100);
const QRect Window(50, 80, 150, 200);        // reaches out of the place
const QRect WindowPart(100, 100, 100, 100);  // what the popup covered of it
const QRect RightPart(200, 100, 100, 100);
const QRect Other(600, 400, 50, 50);  // far from the place

Report Gone() { return {Report::Gone}; }
Report Exposed(const QRect& r, std::uint32_t owner = 1) { return {Report::Exposed, r, owner}; }
Report Drawn(const QRect& r) { return {Report::Drawn, r}; }

}  // namespace

TEST(UncoveredPlace, IsRepaintedOnceEveryOwnerDrewInAPartItWasAskedToRepaint) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        bool repainted;
        int pendingPixels;
    };
    const int part = WindowPart.width() * WindowPart.height();
    const std::vector<Case> cases = {
        {"popup still shown", {}, false, 0},
        {"bare root: only the server's fill, which no one repaints", {Gone(), Drawn(Place)}, true, 0},
        {"the fill comes before the exposure and is not the owner's answer",
         {Gone(), Drawn(WindowPart), Exposed(Window)},
         false,
         part},
        {"the owner repaints after the exposure",
         {Gone(), Drawn(WindowPart), Exposed(Window), Drawn(Window)},
         true,
         0},
        {"an owner that draws only its lines and letters, over its background",
         {Gone(), Exposed(Window), Drawn(QRect(150, 150, 10, 2))},
         true,
         0},
        {"drawing elsewhere", {Gone(), Exposed(Window), Drawn(Other)}, false, part},
        {"drawing right beside the exposed part",
         {Gone(), Exposed(WindowPart), Drawn(QRect(90, 100, 10, 100)), Drawn(QRect(100, 200, 100, 5))},
         false,
         part},
        {"drawing in the window outside the place, where nothing was exposed",
         {Gone(), Exposed(Window), Drawn(QRect(60, 90, 20, 20))},
         false,
         part},
        {"an exposure in several rectangles",
         {Gone(), Exposed(QRect(100, 100, 100, 30)), Exposed(QRect(100, 130, 100, 70))},
         false,
         part},
        {"drawing before the popup went does not count",
         {Drawn(WindowPart), Gone(), Exposed(WindowPart)},
         false,
         part},
        {"exposures while it was shown do not count", {Exposed(WindowPart), Gone()}, true, 0},
        {"an owner's two windows, drawing in one of them",
         {Gone(), Exposed(QRect(100, 100, 13, 20)), Exposed(QRect(100, 130, 100, 70)),
          Drawn(QRect(150, 150, 1, 1))},
         true,
         0},
        {"two owners, one answers",
         {Gone(), Exposed(WindowPart, 1), Exposed(RightPart, 2), Drawn(RightPart)},
         false,
         part},
        {"two owners, both answer, the other way round",
         {Gone(), Exposed(WindowPart, 1), Exposed(RightPart, 2), Drawn(RightPart), Drawn(WindowPart)},
         true,
         0},
        {"one drawing across both",
         {Gone(), Exposed(WindowPart, 1), Exposed(RightPart, 2), Drawn(QRect(190, 150, 20, 1))},
         true,
         0},
        {"a second exposure after the answer",
         {Gone(), Exposed(WindowPart), Drawn(WindowPart), Exposed(WindowPart)},
         false,
         part},
        {"an exposure outside the place", {Gone(), Exposed(Other)}, true, 0},
    };
    for (const Case& k : cases) {
        platform::UncoveredPlace place(Place);
        for (const Report& r : k.reports) Take(place, r);
        EXPECT_EQ(place.Repainted(), k.repainted) << k.name;
        int pixels = 0;
        for (const QRect& r : place.Pending()) pixels += r.width() * r.height();
        EXPECT_EQ(pixels, k.pendingPixels) << k.name;
        EXPECT_TRUE(Place.contains(place.Pending().boundingRect()) || place.Pending().isEmpty()) << k.name;
    }
}

namespace {

struct ClockFake {
    int ms = 0;
    platform::RepaintClock::time_point Now() const {
        return platform::RepaintClock::time_point(milliseconds(ms));
    }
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
        platform::RepaintEnd end;
        int returnsAt;
    };
    const Report gone = Gone();
    const Report exposed = Exposed(WindowPart);
    const Report repainted = Drawn(WindowPart);
    const std::vector<Case> cases = {
        {"over the bare root", {{-2, gone}, {-2, Drawn(Place)}}, platform::RepaintEnd::Repainted, 0},
        {"repainted before the wait",
         {{-5, gone}, {-5, exposed}, {-1, repainted}},
         platform::RepaintEnd::Repainted,
         0},
        {"a slow owner",
         {{-1, gone}, {-1, exposed}, {300, repainted}},
         platform::RepaintEnd::Repainted,
         300},
        {"drawing elsewhere meanwhile",
         {{-1, gone}, {-1, exposed}, {10, Drawn(Other)}, {20, Drawn(Other)}, {120, repainted}},
         platform::RepaintEnd::Repainted,
         120},
        {"an owner that never repaints", {{-1, gone}, {-1, exposed}}, platform::RepaintEnd::Bound, 1000},
        {"repainted too late",
         {{-1, gone}, {-1, exposed}, {1500, repainted}},
         platform::RepaintEnd::Bound,
         1000},
    };
    for (const Case& k : cases) {
        ClockFake clock;
        platform::UncoveredPlace place(Place);
        std::size_t next = 0;
        auto receive = [&](milliseconds upTo) {
            const int until = clock.ms + static_cast<int>(upTo.count());
            // What has come by now, else the first report within the time.
            if (next == k.reports.size() || k.reports[next].at > until) {
                clock.ms = until;
                return;
            }
            clock.ms = std::max(clock.ms, k.reports[next].at);
            while (next < k.reports.size() && k.reports[next].at <= clock.ms)
                Take(place, k.reports[next++].report);
        };
        const platform::RepaintEnd end = platform::WaitUntilRepainted(
            place, [&] { return clock.Now(); }, receive, milliseconds(1000));
        EXPECT_EQ(end, k.end) << k.name;
        EXPECT_EQ(clock.ms, k.returnsAt) << k.name;
    }
}
