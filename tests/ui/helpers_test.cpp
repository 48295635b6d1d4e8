/*
 * Covers the parts that work without the program's windows: titles and error texts, canvas
 * geometry, the rectangle around all monitors, and the wait for a screen at rest. Canvas results
 * are compared with pixels drawn by the canvas itself, so the shortcuts SolidIn and Changed are
 * held to what Draw really paints. The waiting tests replace time with a fake clock that moves
 * only when the script or a read moves it, which makes every expected millisecond exact.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "base/Canvas.h"
#include "base/Exception.h"
#include "platform/QuietTime.h"
#include "ui/Application.h"
#include "ui/ErrorBox.h"
#include "ui/Screen.h"

// Only the last path component counts, so the dot in "y.z" cuts nothing, while a leading dot
// leaves an empty title. The first character keeps its case and the rest become lower case: "SNAP"
// gives "Snap".
TEST(ApplicationTitle, IsTheExecutableNameCutAtItsFirstDot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/tarnpixel", "tarnpixel"},
        {"/opt/TarnPixel.bin.old", "Tarnpixel"},
        {"/x/y.z/SNAP", "Snap"},
        {"/x/.hidden", ""},
        {"Tarn-Pixel_2", "Tarn-pixel_2"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(ui::Application::TitleFromPath(path), title) << path;
}

// An empty message stays empty, since there is no last character to compare. Text ending in a line
// break or a space also stays as it is, because both lie below "." in code.
TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersAboveIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
        {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found."},
        {"Code 500", "Code 500."},  // digits are above "."
        {"Stop!", "Stop!"},
        {"(x)", "(x)"},
        {"a,", "a,"},
        {"line\r\n", "line\r\n"},
        {"trailing ", "trailing "},
        {"Выход", "Выход."},
        {"a/", "a/."},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(ui::ErrorBoxText(message), text) << message;
}

TEST(ErrorBox, StartUpFailureNamesClassModuleAddressAndMessage) {
    const std::string text = ui::ApplicationErrorText(
        base::Exception("EOutOfResources", "Cannot create shell notification icon"), "tarnpixel");
    const std::string head = "Exception EOutOfResources in module tarnpixel at ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // The address is taken as exactly eight upper-case hexadecimal digits. Only its form is
    // checked, because its value depends on where the program was loaded.
    const std::string address = text.substr(head.size(), 8);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    EXPECT_EQ(text.substr(head.size() + 8), ".\r\nCannot create shell notification icon.\r\n");
    EXPECT_TRUE(ui::ApplicationErrorText(std::runtime_error("Done."), "m").ends_with(".\r\nDone.\r\n"));
}

// The larger coordinate is left out: 10 to 30 covers columns 10 to 29, 20 of them. Equal x values
// therefore cover nothing, however tall the rectangle is, and the order of the corners doesn't
// matter.
TEST(Canvas, RectangleCoversFromTheSmallerToTheLargerCoordinateMinusOne) {
    struct Case {
        int x1, y1, x2, y2;
        QRect cover;
    };
    const std::vector<Case> cases = {
        {10, 20, 30, 25, QRect(10, 20, 20, 5)},
        {30, 25, 10, 20, QRect(10, 20, 20, 5)},  // dragged up and to the left
        {-5, -5, 5, 5, QRect(-5, -5, 10, 10)},
        {7, 7, 7, 7, QRect()},  // a click: nothing
        {7, 3, 7, 9, QRect()},  // purely vertical: nothing
        {7, 3, 8, 9, QRect(7, 3, 1, 6)},
    };
    for (const Case& k : cases) {
        const QRect got = base::Canvas::RectangleCover(k.x1, k.y1, k.x2, k.y2);
        // For nothing covered only emptiness is asked, since empty rectangles can differ in
        // position and would fail a comparison.
        if (k.cover.isNull())
            EXPECT_TRUE(got.isEmpty());
        else
            EXPECT_EQ(got, k.cover) << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2;
    }
}

namespace {

// Paints the operations in order on a grey ground, so later ones cover earlier ones. The ground
// must match the colour handed to SolidIn, and the 40 by 30 size holds all the rectangles used
// here.
QImage Render(const std::vector<base::Canvas::Op>& ops) {
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::gray);
    QPainter p(&img);
    for (const auto& op : ops) base::Canvas::Draw(p, op);
    return img;
}

}  // namespace

TEST(Canvas, SolidOnlyWhereEveryPixelHasTheOneColour) {
    using Op = base::Canvas::Op;
    const Op black{QRect(0, 0, 40, 30), QColor(), Qt::black};
    const Op frame{QRect(5, 5, 10, 10), Qt::red, QColor(239, 239, 239)};
    const Op blue{QRect(0, 20, 40, 10), QColor(), Qt::blue};
    struct Case {
        std::vector<Op> ops;
        QRect r;
        bool solid;
    };
    // The frame's top edge is row 5, so rows 0 to 4 are plain black but a strip of rows 4 and 5 is
    // not. Blue starts at row 20: rows 20 to 24 are solid, while rows 15 to 24 mix two colours.
    const std::vector<Case> cases = {
        {{}, QRect(0, 0, 40, 30), true},               // the ground
        {{black}, QRect(0, 0, 40, 30), true},          // a band of the overlay
        {{black, frame}, QRect(0, 0, 40, 5), true},    // above the frame
        {{black, frame}, QRect(0, 4, 40, 2), false},   // its top edge
        {{black, frame}, QRect(20, 0, 20, 30), true},  // beside it
        {{black, blue}, QRect(0, 20, 40, 5), true},    // a later fill over all of it
        {{black, blue}, QRect(0, 15, 40, 10), false},  // partly
        {{black, blue, frame}, QRect(0, 22, 40, 8), true},
        {{blue}, QRect(0, 10, 40, 20), false},  // partly on the ground
    };
    for (const Case& k : cases) {
        const std::optional<QColor> solid = base::Canvas::SolidIn(k.ops, k.r, Qt::gray);
        EXPECT_EQ(solid.has_value(), k.solid)
            << k.r.x() << "," << k.r.y() << " " << k.r.width() << "x" << k.r.height();
        // Without a colour there is nothing to compare; where one is given, every pixel of the
        // area has to match it.
        if (!solid) continue;
        const QImage drawn = Render(k.ops);
        for (int y = k.r.top(); y <= k.r.bottom(); ++y)
            for (int x = k.r.left(); x <= k.r.right(); ++x)
                ASSERT_EQ(drawn.pixelColor(x, y), *solid) << x << "," << y;
    }
}

// The region may be larger than the real difference but must not miss a pixel, since a missed one
// would keep its old colour on the screen. That is why the check runs one way only.
TEST(Canvas, ChangedRegionHoldsEveryPixelThatDiffers) {
    using Op = base::Canvas::Op;
    const Op black{QRect(0, 0, 40, 30), QColor(), Qt::black};
    auto rect = [](QRect r) { return Op{r, Qt::red, QColor(239, 239, 239)}; };
    // When the frame moves from 5, 5 to 20, 1 both places differ, the old one going back to black.
    // The last pair goes from the bare ground to a full fill.
    const std::vector<std::pair<std::vector<Op>, std::vector<Op>>> cases = {
        {{black}, {black, rect(QRect(5, 5, 10, 10))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black, rect(QRect(5, 5, 12, 8))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black, rect(QRect(20, 1, 2, 2))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black}},
        {{}, {black}},
    };
    for (const auto& [before, after] : cases) {
        const QImage a = Render(before), b = Render(after);
        const QRegion changed = base::Canvas::Changed(before, after);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    ASSERT_TRUE(changed.contains(QPoint(x, y))) << x << "," << y;
                }
    }
    // Equal lists need no repainting at all, which the one-way check above would not show.
    EXPECT_TRUE(base::Canvas::Changed({black}, {black}).isEmpty());
}

// The second case runs from -1280 to 1920, 3200 wide, and from -200 to 1080, 1280 high. The left
// monitor ends at 824, so the primary sets the lower edge.
TEST(VirtualDesktop, EnclosesAllMonitorsAlsoLeftOfAndAboveThePrimary) {
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080)}), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080), QRect(-1280, -200, 1280, 1024)}),
              QRect(-1280, -200, 3200, 1280));
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}),
              QRect(0, 0, 3840, 1080));
}

namespace {

// Time stands still unless ms is changed, so a wait costs just what the script says.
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
        // A zero wait asks the server directly: all drawings up to now count, without the 5 ms
        // delay, and no time passes. They are also used up, so they are not reported a second
        // time.
        if (upTo.count() == 0) {
            const bool any = next < drawings.size() && drawings[next] <= clock.ms;
            while (next < drawings.size() && drawings[next] <= clock.ms) ++next;
            return any;
        }
        const int until = clock.ms + static_cast<int>(upTo.count());
        if (next < drawings.size() && drawings[next] + Latency <= until) {
            // A report that was due earlier must not turn the clock back, hence the larger of the
            // two times.
            clock.ms = std::max(clock.ms, drawings[next++] + Latency);
            return true;
        }
        clock.ms = until;
        return false;
    }
};

// Drawing every 10 ms up to 2990 lasts well past the 1000 ms bound and never leaves a gap of 30.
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

// The read runs inside the quiet time instead of after it, which saves its duration on a screen at
// rest. The price is that a drawing seen later makes the read stale, so it has to be done again.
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
                                     // The read takes time on the same clock, so a drawing can
                                     // fall into the middle of it, like the one at 6.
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
    // The 12 ms of the read count towards the quiet time: 12 and 18 more make 30, not 42.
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
    // The bound ends the waiting but not the duty to read, so the picture returned is no older
    // than the end of the wait.
    EXPECT_GE(last, 1000);
}
