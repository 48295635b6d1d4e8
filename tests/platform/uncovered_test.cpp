/*
 * Feeds UncoveredPlace fixed sequences of reports and checks its answers directly, with no wait
 * loop or server. Take passes each report to the matching method, and the times are plain numbers
 * turned into clock points by At. The table covers when the place is done, how it ended and what
 * is still pending; the last two tests cover the earlier signs a reader of the picture uses,
 * Settling and TakeFresh.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Uncovered.h"

namespace {

using platform::RepaintEnd;
using platform::Repainter;
using std::chrono::milliseconds;

// What the server reports on the watching connection, in its order, with the time
// (ms after the window went) at which we take it in.
struct Report {
    enum Kind { Gone, Exposed, Drawn, Answered } kind;
    QRect area = {};
    // Ties exposures to answers. Drawings carry no owner when passed on, so the place can match
    // them to owners only by area.
    std::uint32_t owner = 0;
    Repainter by = Repainter::Program;
    int at = 0;
};

platform::RepaintClock::time_point At(int ms) {
    return platform::RepaintClock::time_point(milliseconds(ms));
}

void Take(platform::UncoveredPlace& place, const Report& r) {
    // The order of the calls is part of what is tested: the same drawing counts for nothing before
    // Gone or before the exposure, and as a repaint after it.
    switch (r.kind) {
        case Report::Gone:
            place.WindowGone();
            break;
        case Report::Exposed:
            place.Exposed(r.owner, r.by, r.area, At(r.at));
            break;
        case Report::Drawn:
            place.Drawn(r.area, At(r.at));
            break;
        case Report::Answered:
            place.Answered(r.owner, At(r.at));
            break;
    }
}

// The popup's place; a window of owner 1 beneath covers its left part, of owner 2 its right.
const QRect Place(100, 100, 200, 100);
const QRect Window(50, 80, 150, 200);        // reaches out of the place
const QRect WindowPart(100, 100, 100, 100);  // what the popup covered of it
// Together with WindowPart it fills the place exactly: x 100 to 199 and 200 to 299.
const QRect RightPart(200, 100, 100, 100);
const QRect Other(600, 400, 50, 50);  // far from the place

Report Gone() { return {Report::Gone}; }
Report Exposed(const QRect& r, std::uint32_t owner = 1, int at = 0) {
    return {Report::Exposed, r, owner, Repainter::Program, at};
}
// By a program that answers pings.
Report ExposedA(const QRect& r, std::uint32_t owner = 1, int at = 0) {
    return {Report::Exposed, r, owner, Repainter::AnsweringProgram, at};
}
// The compositor is always given the whole place, and owner 0, as it stands for no single window.
Report ExposedC(int at = 0) { return {Report::Exposed, Place, 0, Repainter::Compositor, at}; }
Report Drawn(const QRect& r, int at = 0) { return {Report::Drawn, r, 0, Repainter::Program, at}; }
Report Answered(std::uint32_t owner, int at) {
    return {Report::Answered, {}, owner, Repainter::Program, at};
}

// Taken from the code under test, so the expected times follow when these are tuned.
constexpr int Soon = static_cast<int>(platform::SoonMs.count());
constexpr int Quiet = static_cast<int>(platform::QuietMs.count());

}  // namespace

TEST(UncoveredPlace, IsDoneOnceEveryRepainterDrewOrIsDoneWith) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::optional<int> doneAt;  // none: still waiting for a report
        // Compared only when doneAt has a value; in the cases still waiting it has no effect.
        RepaintEnd end;             // once done
        // The area still owed a repaint once all reports are in. An owner that drew nothing leaves
        // its part here even after it is done with.
        int pendingPixels;
        std::optional<QRect> picture = std::nullopt;  // the part read, if not the whole place
    };
    // 100 x 100, so 10,000 pixels.
    const int part = WindowPart.width() * WindowPart.height();
    const auto nothing = RepaintEnd::NothingToWaitFor;
    const auto repainted = RepaintEnd::Repainted;
    // One silent owner is enough for this end, even if another has repainted.
    const auto left = RepaintEnd::LeftToTheServer;
    // The place is done when its slowest owner is. A plain owner counts from its last drawing plus
    // Quiet, and any drawing in its parts clears all of them, even a single pixel. If it stays
    // silent, it is dropped Soon after its last exposure, so a new exposure at 10 gives 10 + Soon.
    // An answering owner is done at once when its parts are fully drawn: 60 rows at 6 and 40 at 7
    // make 7. With some drawn it is 6 + Quiet; with none, Soon counts from its answer, and without
    // one there is no end.
    const std::vector<Case> cases = {
        {"popup still shown", {}, std::nullopt, nothing, 0},
        {"bare root: only the server's fill, which no one repaints", {Gone(), Drawn(Place)}, 0, nothing, 0},
        {"the fill comes before the exposure and is not the owner's answer",
         {Gone(), Drawn(WindowPart), Exposed(Window)},
         Soon,
         left,
         part},
        {"the owner repaints after the exposure: the rest of its drawing is waited for",
         {Gone(), Drawn(WindowPart), Exposed(Window), Drawn(Window, 5)},
         5 + Quiet,
         repainted,
         0},
        {"an owner that draws only its lines and letters, over its background",
         {Gone(), Exposed(Window), Drawn(QRect(150, 150, 10, 2), 5), Drawn(QRect(150, 160, 10, 2), 12)},
         12 + Quiet,
         repainted,
         0},
        {"an owner that draws nothing: soon done with", {Gone(), Exposed(Window)}, Soon, left, part},
        {"drawing elsewhere", {Gone(), Exposed(Window), Drawn(Other, 5)}, Soon, left, part},
        {"drawing right beside the exposed part",
         {Gone(), Exposed(WindowPart), Drawn(QRect(90, 100, 10, 100), 5),
          Drawn(QRect(100, 200, 100, 5), 6)},
         Soon,
         left,
         part},
        {"drawing in the window outside the place, where nothing was exposed",
         {Gone(), Exposed(Window), Drawn(QRect(60, 90, 20, 20), 5)},
         Soon,
         left,
         part},
        {"an exposure in several rectangles",
         {Gone(), Exposed(QRect(100, 100, 100, 30)), Exposed(QRect(100, 130, 100, 70))},
         Soon,
         left,
         part},
        {"drawing before the popup went does not count",
         {Drawn(WindowPart), Gone(), Exposed(WindowPart)},
         Soon,
         left,
         part},
        {"exposures while it was shown do not count", {Exposed(WindowPart), Gone()}, 0, nothing, 0},
        {"an owner's two windows, drawing in one of them",
         {Gone(), Exposed(QRect(100, 100, 13, 20)), Exposed(QRect(100, 130, 100, 70)),
          Drawn(QRect(150, 150, 1, 1), 3)},
         3 + Quiet,
         repainted,
         0},
        {"two owners, one answers",
         {Gone(), Exposed(WindowPart, 1), Exposed(RightPart, 2), Drawn(RightPart, 4)},
         Soon,
         left,
         part},
        {"two owners, both answer, the other way round",
         {Gone(), Exposed(WindowPart, 1), Exposed(RightPart, 2), Drawn(RightPart, 4), Drawn(WindowPart, 9)},
         9 + Quiet,
         repainted,
         0},
        {"one drawing across both",
         {Gone(), Exposed(WindowPart, 1), Exposed(RightPart, 2), Drawn(QRect(190, 150, 20, 1), 2)},
         2 + Quiet,
         repainted,
         0},
        {"a second exposure after the answer",
         {Gone(), Exposed(WindowPart), Drawn(WindowPart, 5), Exposed(WindowPart, 1, 10)},
         10 + Soon,
         left,
         part},
        {"an exposure outside the place", {Gone(), Exposed(Other)}, 0, nothing, 0},
        // Programs that answer pings paint an exposure complete, off the screen.
        {"an answering owner that drew all its parts is done at once",
         {Gone(), ExposedA(WindowPart), Drawn(QRect(100, 100, 100, 60), 6),
          Drawn(QRect(100, 160, 100, 40), 7)},
         7,
         repainted,
         0},
        {"an answering owner that drew some of its parts",
         {Gone(), ExposedA(WindowPart), Drawn(QRect(100, 100, 100, 60), 6)},
         6 + Quiet,
         repainted,
         0},
        {"an answering owner that drew nothing is waited for until it answers",
         {Gone(), ExposedA(WindowPart)},
         std::nullopt,
         left,
         part},
        {"an answering owner that answered and drew nothing",
         {Gone(), ExposedA(WindowPart), Answered(1, 40)},
         40 + Soon,
         left,
         part},
        {"a busy answering owner, slower than soon",
         {Gone(), ExposedA(WindowPart), Drawn(WindowPart, 300), Answered(1, 301)},
         300,
         repainted,
         0},
        {"an answer from an owner that was not asked",
         {Gone(), ExposedA(WindowPart, 1), Answered(2, 3)},
         std::nullopt,
         left,
         part},
        // The compositor repaints all of the place, maybe in steps while it fades a window out.
        {"the compositor, before it drew", {Gone(), ExposedC()}, std::nullopt, left, 200 * 100},
        {"the compositor drew the place", {Gone(), ExposedC(), Drawn(Place, 12)}, 12 + Quiet, repainted, 0},
        {"the compositor drew the place in steps",
         {Gone(), ExposedC(), Drawn(Place, 12), Drawn(Place, 22), Drawn(Place, 32)},
         32 + Quiet,
         repainted,
         0},
        // Only the part of the place the picture is read from counts.
        {"an owner whose parts lie outside the picture is not waited for",
         {Gone(), Exposed(WindowPart, 1), ExposedA(RightPart, 2), Drawn(RightPart, 8)},
         8,
         repainted,
         0,
         QRect(250, 0, 400, 400)},
        {"all the picture holds of an answering owner's part drawn",
         {Gone(), ExposedA(WindowPart), Drawn(QRect(150, 100, 50, 100), 8)},
         8,
         repainted,
         0,
         QRect(150, 0, 400, 400)},
        {"the compositor's repaint outside the picture",
         {Gone(), ExposedC(), Drawn(Other, 9)},
         std::nullopt,
         left,
         50 * 100,
         QRect(250, 0, 400, 400)},
    };
    for (const Case& k : cases) {
        platform::UncoveredPlace place(Place);
        // Set before the reports, so that exposures count only where they meet the picture. From x
        // 250 on, the place keeps 50 of its 200 columns, which gives the compositor's 50 * 100
        // pending pixels.
        if (k.picture) place.ReadFrom(*k.picture);
        for (const Report& r : k.reports) Take(place, r);
        const auto done = place.DoneAt();
        // Fatal, because the lines below read both values.
        ASSERT_EQ(done.has_value(), k.doneAt.has_value()) << k.name;
        if (done) {
            // WindowGone is given no time, so with nothing to wait for the expected moment is
            // At(0), the clock's zero point.
            EXPECT_EQ(*done, At(*k.doneAt)) << k.name;
            // The change falls exactly on DoneAt: one millisecond earlier it is still false.
            EXPECT_FALSE(place.Done(At(*k.doneAt - 1))) << k.name;
            EXPECT_TRUE(place.Done(At(*k.doneAt))) << k.name;
            EXPECT_EQ(place.End(), k.end) << k.name;
        }
        int pixels = 0;
        // The rectangles of a region do not overlap, so their areas can simply be added up.
        for (const QRect& r : place.Pending()) pixels += r.width() * r.height();
        EXPECT_EQ(pixels, k.pendingPixels) << k.name;
        // Pending parts are cut to the place, although Window reaches out of it. An empty region
        // needs its own test, since no rectangle contains a null one.
        EXPECT_TRUE(Place.contains(place.Pending().boundingRect()) || place.Pending().isEmpty()) << k.name;
    }
}

TEST(UncoveredPlace, SettlesOnceEveryRepainterDrewSomethingOrIsDoneWith) {
    platform::UncoveredPlace place(Place);
    EXPECT_FALSE(place.Settling(At(0))) << "still shown";
    // Owner 1 is a plain program with the left half, owner 2 an answering one with the right half,
    // both exposed at 0.
    for (const Report& r : {Gone(), Exposed(WindowPart, 1), ExposedA(RightPart, 2)}) Take(place, r);
    EXPECT_FALSE(place.Settling(At(1)));
    // 25 of its 10,000 pixels: enough for settling, far from enough to be done.
    Take(place, Drawn(QRect(250, 150, 5, 5), 3));  // owner 2 is drawing
    EXPECT_FALSE(place.Settling(At(4))) << "owner 1 has not drawn yet";
    // Drawn again 5 ms before Soon, so that at Soon owner 2 has not yet been quiet for long
    // enough. This is what keeps Settling and Done apart below.
    Take(place, Drawn(QRect(260, 150, 5, 5), Soon - 5));
    // Owner 1 never drew, and its time ran out at this very moment.
    EXPECT_TRUE(place.Settling(At(Soon))) << "owner 1 is done with";
    EXPECT_FALSE(place.Done(At(Soon))) << "owner 2 has neither drawn all nor been quiet";
}

TEST(UncoveredPlace, DrawingInThePictureIsFreshUntilTaken) {
    platform::UncoveredPlace place(Place);
    // Leaves x 150 to 299 of the place as the part that matters.
    place.ReadFrom(QRect(150, 0, 400, 400));
    Take(place, Drawn(Place));
    EXPECT_FALSE(place.TakeFresh()) << "before the window went";
    // The first drawing is inside the place but ends at x 139, left of the picture; the second
    // lies outside both.
    for (const Report& r :
         {Gone(), Exposed(WindowPart), Drawn(QRect(100, 100, 40, 40), 2), Drawn(Other, 3)})
        Take(place, r);
    EXPECT_FALSE(place.TakeFresh()) << "outside the picture, or outside the place";
    Take(place, Drawn(QRect(160, 100, 5, 5), 4));
    // Asking also resets the mark, so the second call returns false until something new is drawn.
    // A caller must therefore act on a true answer, as it is not given twice.
    EXPECT_TRUE(place.TakeFresh());
    EXPECT_FALSE(place.TakeFresh());
}
