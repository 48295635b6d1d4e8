#include <gtest/gtest.h>

#include "platform/QuietTime.h"

namespace {

struct RestClockFake {
    int ms = 0;
    platform::RestClock::time_point Now() const {
        return platform::RestClock::time_point(std::chrono::milliseconds(ms));
    }
};

// Drawing at the given times (ms after the start); a report reaches us 5 ms after
// the drawing, unless we ask the server for it.
struct ScriptedScreen {
    static constexpr int Latency = 5;
    std::vector<int> drawings;
    RestClockFake clock;
    std::size_t next = 0;

    bool Drawn(std::chrono::milliseconds upTo) {
        if (upTo.count() == 0) {
            const bool any = next < drawings.size() && drawings[next] <= clock.ms;
            while (next < drawings.size() && drawings[next] <= clock.ms) ++next;
            return any;
        }
        const int until = clock.ms + static_cast<int>(upTo.count());
        if (next < drawings.size() && drawings[next] + Latency <= until) {
            clock.ms = std::max(clock.ms, drawings[next++] + Latency);
            return true;
        }
        clock.ms = until;
        return false;
    }
};

std::vector<int> Endless() {
    std::vector<int> v;
    for (int t = 0; t < 3000; t += 10) v.push_back(t);
    return v;
}

}  // namespace

TEST(ScreenRest, WaitsForAQuietTimeAfterTheLastDrawingWithinABound) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::vector<int> drawings;
        int returnsAt;
    };
    // Quiet time 30, bound 1000.
    const std::vector<Case> cases = {
        {"nothing drawn", {}, 30},
        {"one repaint at once", {2}, 37},
        {"repaints in steps", {5, 25, 50, 70, 95}, 130},
        {"a gap just under the quiet time", {10, 39}, 74},
        {"a report on its way when the quiet time runs out", {28}, 60},
        {"drawing that never stops", Endless(), 1000},
    };
    for (const Case& k : cases) {
        ScriptedScreen screen{k.drawings, {}};
        platform::WaitUntilQuiet([&] { return screen.clock.Now(); },
                                 [&](milliseconds t) { return screen.Drawn(t); }, milliseconds(30),
                                 milliseconds(1000));
        EXPECT_EQ(screen.clock.ms, k.returnsAt) << k.name;
    }
}

TEST(ScreenRest, AReadDuringTheQuietTimeIsRepeatedAfterAnyLaterDrawing) {
    using std::chrono::milliseconds;
    constexpr int ReadMs = 12;
    const std::vector<std::pair<const char*, std::vector<int>>> cases = {
        {"one repaint at once", {2}},
        {"repaints in steps", {5, 25, 50, 70, 95}},
        {"drawing while the first read runs", {6}},
        {"a gap just under the quiet time", {10, 39}},
        {"a report on its way when the quiet time runs out", {28}},
    };
    for (const auto& [name, drawings] : cases) {
        ScriptedScreen screen{drawings, {}};
        std::vector<int> reads;
        platform::WaitUntilQuiet([&] { return screen.clock.Now(); },
                                 [&](milliseconds t) { return screen.Drawn(t); }, milliseconds(30),
                                 milliseconds(1000),
                                 [&] {
                                     reads.push_back(screen.clock.ms);
                                     screen.clock.ms += ReadMs;
                                 });
        ASSERT_FALSE(reads.empty()) << name;
        // The last read saw every drawing before the wait ended.
        for (int d : drawings) EXPECT_LE(d, reads.back()) << name;
    }
    // On a screen at rest the read costs no time of its own.
    ScriptedScreen quiet{{}, {}};
    int reads = 0;
    platform::WaitUntilQuiet([&] { return quiet.clock.Now(); },
                             [&](milliseconds t) { return quiet.Drawn(t); }, milliseconds(30),
                             milliseconds(1000),
                             [&] {
                                 ++reads;
                                 quiet.clock.ms += ReadMs;
                             });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(quiet.clock.ms, 30);
    // Drawing that never stops: read once more after the bound.
    ScriptedScreen endless{Endless(), {}};
    int last = -1;
    platform::WaitUntilQuiet([&] { return endless.clock.Now(); },
                             [&](milliseconds t) { return endless.Drawn(t); }, milliseconds(30),
                             milliseconds(1000),
                             [&] {
                                 last = endless.clock.ms;
                                 endless.clock.ms += ReadMs;
                             });
    EXPECT_GE(last, 1000);
}
