/*
 * Runs WaitUntilRepainted against a scripted server and a simulated clock, so no test really
 * sleeps. ScriptedServer holds the reports and the UncoveredPlace; the wait asks it for the time
 * and tells it to receive, which moves the clock on and hands due reports to the place. The first
 * test checks how and when a wait ends, the second how often the picture is read during it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/QuietTime.h"

namespace {

using platform::RepaintEnd;
using platform::Repainter;
using std::chrono::milliseconds;

const QRect Place(100, 100, 200, 100);  // where the popup lay
const QRect Part(100, 100, 100, 100);   // what it covered of a window beneath
const QRect Other(600, 400, 50, 50);    // far from the place
const QRect Beside(700, 0, 320, 240);   // a window elsewhere

struct Report {
    int at;  // ms after the start of the wait; negative: before it
    enum Kind { Exposed, Drawn, Answered } kind;
    // Used by exposures and drawings; an answer has none.
    QRect area = {};
    Repainter by = Repainter::Program;
};

Report Exposed(int at, Repainter by = Repainter::Program, const QRect& r = Part) {
    return {at, Report::Exposed, r, by};
}
Report Drawn(int at, const QRect& r = Part) { return {at, Report::Drawn, r}; }
Report Answered(int at) { return {at, Report::Answered}; }

// Reports in time order as the server makes them: waiting takes in the next one
// when its time comes, asking for those made so far takes all of them.
struct ScriptedServer {
    std::vector<Report> reports;
    int ms = 0;
    // The first report not yet taken in. It only moves forward, so each report reaches the place
    // once.
    std::size_t next = 0;
    platform::UncoveredPlace place{Place};

    ScriptedServer(std::vector<Report> r, std::optional<QRect> picture = std::nullopt)
        : reports(std::move(r)) {
        // Stable, so reports of the same millisecond keep the order in which the case lists them.
        std::stable_sort(reports.begin(), reports.end(),
                         [](const Report& a, const Report& b) { return a.at < b.at; });
        // The window goes before the first report is handed over, since the place does not count
        // what comes while it is still shown.
        place.WindowGone();
        if (picture) place.ReadFrom(*picture);
    }

    platform::RepaintClock::time_point Now() const {
        return platform::RepaintClock::time_point(milliseconds(ms));
    }

    void TakeDue() {
        // Takes in everything due by now, each with its own time and not the present one. A
        // drawing at 6 that is noticed at 13 still counts as made at 6.
        for (; next < reports.size() && reports[next].at <= ms; ++next) {
            const Report& r = reports[next];
            const auto t = platform::RepaintClock::time_point(milliseconds(r.at));
            // Every exposure and answer here belongs to owner 1.
            if (r.kind == Report::Exposed) place.Exposed(1, r.by, r.area, t);
            if (r.kind == Report::Drawn) place.Drawn(r.area, t);
            if (r.kind == Report::Answered) place.Answered(1, t);
        }
    }

    void Receive(milliseconds upTo) {
        const int until = ms + static_cast<int>(upTo.count());
        // Jumps to the next report if it comes within the time allowed, otherwise to the end of
        // that time. The max keeps the clock from running backwards when a read has already
        // carried it past the next report. A zero wait leaves the clock alone.
        if (upTo.count() > 0)
            ms =
                next < reports.size() && reports[next].at <= until ? std::max(ms, reports[next].at) : until;
        TakeDue();
    }

    RepaintEnd Wait(const std::function<void()>& read = {}) {
        Receive(milliseconds(0));  // as the caller does, to see whether there is a wait at all
        // The bound is 1000 ms on the simulated clock, which is where the cases that never finish
        // return.
        return platform::WaitUntilRepainted(
            place, [this] { return Now(); }, [this](milliseconds t) { Receive(t); }, milliseconds(1000),
            read);
    }
};

// Something drawn every 16 ms for longer than any wait.
std::vector<Report> Endless(const QRect& where, std::vector<Report> besides) {
    // Goes on to 2992, well past the bound of 1000. The order of appending does not matter, as the
    // server sorts by time.
    for (int t = 0; t < 3000; t += 16) besides.push_back(Drawn(t, where));
    return besides;
}

constexpr int Soon = static_cast<int>(platform::SoonMs.count());
constexpr int Quiet = static_cast<int>(platform::QuietMs.count());

}  // namespace

TEST(ScreenRest, WaitsUntilEveryRepainterIsDoneWithinABound) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        RepaintEnd end;
        // The simulated time when the wait returns, in ms after its start.
        int returnsAt;
        std::optional<QRect> picture = std::nullopt;
    };
    const auto answering = Repainter::AnsweringProgram;
    const auto compositor = Repainter::Compositor;
    // A plain program is done Quiet after its last drawing, or Soon after the exposure if it draws
    // nothing: exposed at -1, that is Soon - 1. An answering program is done as soon as its whole
    // part is drawn, so the busy one ends at 300 and not with its answer at 301. The 29 ms gap
    // from 10 to 39 needs a Quiet longer than that.
    const std::vector<Case> cases = {
        {"over the bare root", {Drawn(-2, Place)}, RepaintEnd::NothingToWaitFor, 0},
        {"repainted before the wait", {Exposed(-5, answering), Drawn(-1)}, RepaintEnd::Repainted, 0},
        {"a program that draws in steps",
         {Exposed(-1), Drawn(5), Drawn(25), Drawn(50), Drawn(70), Drawn(95)},
         RepaintEnd::Repainted,
         95 + Quiet},
        {"a gap just under the quiet time",
         {Exposed(-1), Drawn(10), Drawn(39)},
         RepaintEnd::Repainted,
         39 + Quiet},
        {"a program that draws nothing", {Exposed(-1)}, RepaintEnd::LeftToTheServer, Soon - 1},
        {"a busy program that answers once it has repainted",
         {Exposed(-1, answering), Drawn(300), Answered(301)},
         RepaintEnd::Repainted,
         300},
        {"an answering program that draws nothing",
         {Exposed(-1, answering), Answered(4)},
         RepaintEnd::LeftToTheServer,
         4 + Soon},
        {"drawing elsewhere meanwhile",
         {Exposed(-1, answering), Drawn(10, Other), Drawn(20, Other), Drawn(120)},
         RepaintEnd::Repainted,
         120},
        {"a window elsewhere repainting all the time", Endless(Beside, {Exposed(-1, answering), Drawn(8)}),
         RepaintEnd::Repainted, 8},
        {"a program that never answers", {Exposed(-1, answering)}, RepaintEnd::Bound, 1000},
        {"repainted too late", {Exposed(-1, answering), Drawn(1500)}, RepaintEnd::Bound, 1000},
        {"a program under the place repainting all the time", Endless(Part, {Exposed(-1)}),
         RepaintEnd::Bound, 1000},
        {"the compositor's repaint",
         {Exposed(-1, compositor, Place), Drawn(12, Place)},
         RepaintEnd::Repainted,
         12 + Quiet},
        {"the compositor fading the window out",
         {Exposed(-1, compositor, Place), Drawn(12, Place), Drawn(22, Place), Drawn(32, Place),
          Drawn(42, Place)},
         RepaintEnd::Repainted,
         42 + Quiet},
        {"the compositor repainting a window elsewhere all the time",
         Endless(Beside, {Exposed(-1, compositor, Place), Drawn(12, Place)}), RepaintEnd::Repainted,
         12 + Quiet},
        {"the compositor repainting a window in the place but out of the picture",
         Endless(QRect(100, 100, 20, 20), {Exposed(-1, compositor, Place), Drawn(12, Place)}),
         RepaintEnd::Repainted, 12 + Quiet, QRect(150, 100, 100, 100)},
    };
    for (const Case& k : cases) {
        // A new server for each case, because the clock and the place carry state from one wait to
        // the next.
        ScriptedServer server(k.reports, k.picture);
        EXPECT_EQ(server.Wait(), k.end) << k.name;
        EXPECT_EQ(server.ms, k.returnsAt) << k.name;
    }
}

TEST(ScreenRest, AReadDuringTheWaitIsRepeatedAfterLaterDrawingInThePicture) {
    // How far one read moves the simulated clock.
    constexpr int ReadMs = 12;
    struct Case {
        const char* name;
        std::vector<Report> reports;
        int reads;
    };
    // In steps, the five drawings lie more than 12 ms apart, so each calls for a read of its own.
    // With drawings at 1 and 6, a read from 1 to 13 misses the second one and has to be repeated.
    const std::vector<Case> cases = {
        {"at rest", {}, 1},
        {"one repaint at once", {Exposed(-1), Drawn(2)}, 1},
        {"repaints in steps", {Exposed(-1), Drawn(5), Drawn(25), Drawn(50), Drawn(70), Drawn(95)}, 5},
        {"drawing while the first read runs", {Exposed(-1), Drawn(1), Drawn(6)}, 2},
        {"a gap just under the quiet time", {Exposed(-1), Drawn(10), Drawn(39)}, 2},
        {"an owner that drew nothing", {Exposed(-1)}, 1},
        {"drawing elsewhere, which the picture holds as it is", Endless(Beside, {Exposed(-1), Drawn(3)}),
         1},
    };
    for (const Case& k : cases) {
        // This picture holds the whole place but ends at x 649, left of Beside, which starts at
        // 700.
        ScriptedServer server(k.reports, QRect(0, 0, 650, 350));
        std::vector<int> reads;
        server.Wait([&] {
            // The start is noted before the clock moves, because only drawing made by then is sure
            // to be in the picture.
            reads.push_back(server.ms);
            server.ms += ReadMs;
        });
        // Without any read, back() below would have nothing to return, so the case must stop here.
        ASSERT_FALSE(reads.empty()) << k.name;
        EXPECT_EQ(static_cast<int>(reads.size()), k.reads) << k.name;
        // The last read saw every drawing in the picture's part of the place.
        for (const Report& r : k.reports)
            if (r.kind == Report::Drawn && r.area.intersects(Place))
                EXPECT_LE(r.at, reads.back()) << k.name;
    }
    // On a screen at rest the read costs no time of its own.
    ScriptedServer quiet({});
    quiet.Wait([] {});
    EXPECT_EQ(quiet.ms, 0);
    // Drawing that never stops: at the bound, the last read is after all drawing until then.
    ScriptedServer endless(Endless(Part, {Exposed(-1)}));
    int last = -1;
    endless.Wait([&] {
        last = endless.ms;
        endless.ms += ReadMs;
    });
    // At least and not exactly 1000, since a read begun before the bound may end after it. One
    // begun with the drawing at 992 ends at 1004, before the next drawing at 1008.
    EXPECT_GE(endless.ms, 1000);
    for (const Report& r : endless.reports)
        if (r.at <= endless.ms) EXPECT_LE(r.at, last);
}
