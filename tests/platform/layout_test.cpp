/*
 * Checks how outputs of different scales are laid out in one space of desktop pixels, and how
 * pointer positions, cut areas and frames are converted between that space and an output's own
 * pixels. Make turns a table of outputs into a Frozen, which joins a Layout of the screens with
 * pictures whose colours encode their own coordinates. The larger tests walk tables of cases and
 * compare the results with numbers worked out by hand. In these setups a desktop pixel is a pixel
 * at the largest scale present, so a coarser output has its pixels repeated. The last test stands
 * apart: it recovers a scale from two sizes.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Named.h"
#include "platform/wayland/Layout.h"
#include "platform/wayland/Outputs.h"

using platform::wayland::Frozen;
using platform::wayland::Layout;
using platform::wayland::ScreenPlace;

namespace {

// The screen's rectangle is in layout units and the picture's size in pixels. The two are given
// separately because a cut or rounded layout does not multiply back to the picture: 1092 × 1.25 is
// 1365, yet the picture is 1366 wide.
struct Output {
    ScreenPlace screen;
    QSize pixels;  // what its picture holds
};

struct Outputs {
    const char* name;
    std::vector<Output> outputs;
};

// The index of an output does three jobs: it is its place in the Layout, the position of its
// picture, and the number its picture is coloured with. Screens and pictures are therefore filled
// in the same loop; if their order differed, samples would name the wrong output.
Frozen Make(const Outputs& s) {
    std::vector<ScreenPlace> screens;
    std::vector<QImage> pictures;
    for (size_t i = 0; i < s.outputs.size(); ++i) {
        screens.push_back(s.outputs[i].screen);
        pictures.push_back(Named(int(i), s.outputs[i].pixels));
    }
    return Frozen(Layout(screens), pictures);
}

// A 40 × 30 output at scale 1 and one of 80 × 60 pixels at scale 2, side by side.
const Outputs One{"one output", {{{QRect(0, 0, 40, 30), 1}, {40, 30}}}};
// The largest scale here is 2, so the first output's 40 × 30 units become 80 × 60 desktop pixels
// and the second one starts at x = 80, not 40.
const Outputs OneTwo{"scale 1, then 2",
                     {{{QRect(0, 0, 40, 30), 1}, {40, 30}}, {{QRect(40, 0, 40, 30), 2}, {80, 60}}}};
const Outputs TwoOne{"scale 2, then 1",
                     {{{QRect(0, 0, 40, 30), 2}, {80, 60}}, {{QRect(40, 0, 40, 30), 1}, {40, 30}}}};
// Left of and above the primary output.
const Outputs Negative{"scale 2 at -40,-10",
                       {{{QRect(-40, -10, 40, 30), 2}, {80, 60}}, {{QRect(0, 0, 40, 30), 1}, {40, 30}}}};
// GNOME reports a scale-2 output's screen in its physical pixels, and its
// full-screen window is half that: one pixel per unit of Qt's global coordinates.
const Outputs Physical{"screens in physical pixels",
                       {{{QRect(0, 0, 40, 30), 1}, {40, 30}}, {{QRect(40, 0, 80, 60), 1}, {80, 60}}}};
// sway lays 1366 × 768 at 1.25 out as 1092 × 614 (1092.8 cut), and a full-screen
// surface there covers round(1092 × 1.25) = 1365 of its pixels.
const Outputs Sway125{"1366 × 768 at 1.25 beside 1920 × 1080 at 1",
                      {{{QRect(0, 0, 1920, 1080), 1}, {1920, 1080}},
                       {{QRect(1920, 0, 1092, 614), 1.25, {1366, 768}}, {1366, 768}}}};
// KWin: 1280 × 800 at 1.5 is 853 × 533 in the layout.
const Outputs KWin15{"1280 × 800 at 1.5 right of 1280 × 800 at 1",
                     {{{QRect(0, 0, 1280, 800), 1}, {1280, 800}},
                      {{QRect(1280, 0, 853, 533), 1.5, {1280, 800}}, {1280, 800}}}};

TEST(WaylandLayout, PlacesInDesktopPixels) {
    // Places are listed in the order of the setup's outputs, and the desktop is the rectangle
    // around all of them.
    struct Case {
        const Outputs* setup;
        std::vector<QRect> places;
        QRect desktop;
    };
    // A place is the layout rectangle times the largest scale, except that an output with the
    // largest scale spans the pixels it shows. For Sway125 the first output is 1920 × 1.25 = 2400
    // by 1080 × 1.25 = 1350; the second is 1092 × 1.25 = 1365 by 614 × 1.25 = 767.5, rounded to
    // 768. Together they are 2400 + 1365 = 3765 wide. For Negative the corner is -40 × 2 = -80 and
    // -10 × 2 = -20, and the height runs from -20 to 60, which is 80.
    const std::vector<Case> cases = {
        {&One, {QRect(0, 0, 40, 30)}, QRect(0, 0, 40, 30)},
        {&OneTwo, {QRect(0, 0, 80, 60), QRect(80, 0, 80, 60)}, QRect(0, 0, 160, 60)},
        {&TwoOne, {QRect(0, 0, 80, 60), QRect(80, 0, 80, 60)}, QRect(0, 0, 160, 60)},
        {&Negative, {QRect(-80, -20, 80, 60), QRect(0, 0, 80, 60)}, QRect(-80, -20, 160, 80)},
        {&Physical, {QRect(0, 0, 40, 30), QRect(40, 0, 80, 60)}, QRect(0, 0, 120, 60)},
        {&Sway125, {QRect(0, 0, 2400, 1350), QRect(2400, 0, 1365, 768)}, QRect(0, 0, 3765, 1350)},
        {&KWin15, {QRect(0, 0, 1920, 1200), QRect(1920, 0, 1280, 800)}, QRect(0, 0, 3200, 1200)},
    };
    for (const Case& c : cases) {
        const Frozen f = Make(*c.setup);
        EXPECT_EQ(f.GetLayout().Places(), c.places) << c.setup->name;
        EXPECT_EQ(f.GetLayout().Desktop(), c.desktop) << c.setup->name;
    }
}

TEST(WaylandLayout, FractionalScaleKeepsOutputsTouching) {
    // 1366 × 1.5 = 2049 is both the width of the first place and the left edge of the second, so
    // there is neither a gap nor an overlap.
    const Layout l({{QRect(0, 0, 1366, 768), 1.5}, {QRect(1366, 0, 1366, 768), 1}});
    ASSERT_EQ(l.Places().size(), 2u);
    // QRect::right() is the last column inside the rectangle, hence the + 1 to reach the
    // neighbour's first.
    EXPECT_EQ(l.Places()[0].right() + 1, l.Places()[1].left());
}

// A position is first brought down to a whole pixel of the output under it, and the corner of that
// pixel is then given in desktop pixels. On OneTwo, 12.7 at scale 1 is pixel 12 and gives 24;
// doubling first would give 25.
TEST(WaylandLayout, PointerToDesktopPixels) {
    struct Case {
        const char* name;
        const Outputs* setup;
        // Index of the window that receives the event. During a drag this is the window of the
        // press, so the local position may lie outside it and over another output.
        int window;
        QPointF local;
        // Not the same as the screen's scale in the layout: in Physical the second screen has
        // scale 1 there, but its window has two pixels per unit.
        double scale;  // the output's pixels per unit of the window
        QPoint desktop;
    };
    // The drag from 1 onto 2 goes 45.5 - 40 = 5.5 units into the second output, so 11 of its
    // pixels, and ends at 91. Negative positions round down, not towards zero: -0.25 beside the
    // primary is half a pixel into the scale-2 output, which is desktop pixel -1. A point off the
    // desktop is not clamped: 162,62 lies past its 160 × 60.
    const std::vector<Case> cases = {
        {"one output", &One, 0, {12, 7}, 1, {12, 7}},
        {"one output, far corner", &One, 0, {39.9, 29.9}, 1, {39, 29}},
        {"scale 1 repeats its pixel", &OneTwo, 0, {12.7, 7}, 1, {24, 14}},
        {"scale 2, its own pixel", &OneTwo, 1, {10.5, 3}, 2, {80 + 21, 6}},
        {"scale 2, in a pixel", &OneTwo, 1, {10.74, 3.2}, 2, {80 + 21, 6}},
        {"drag from 1 onto 2", &OneTwo, 0, {45.5, 2}, 1, {80 + 11, 4}},
        {"drag from 2 back onto 1", &OneTwo, 1, {-2.5, 1}, 2, {74, 2}},
        {"first order reversed", &TwoOne, 0, {10.5, 3}, 2, {21, 6}},
        {"reversed, drag off the desktop", &TwoOne, 1, {41, 31}, 1, {162, 62}},
        {"left of the primary", &Negative, 0, {0, 0}, 2, {-80, -20}},
        {"left of the primary, last pixel", &Negative, 0, {39.5, 29.5}, 2, {-1, 39}},
        {"primary beside it", &Negative, 1, {0.5, 0.5}, 1, {0, 0}},
        {"drag from the primary to the left", &Negative, 1, {-0.25, 3}, 1, {-1, 6}},
        // The window's units are not the layout's.
        {"window half its screen", &Physical, 1, {10.5, 3}, 2, {40 + 21, 6}},
        {"window half its screen, from the other", &Physical, 0, {50.5, 3}, 1, {40 + 10, 3}},
        // At 1.25 the pointer's unit is 1.25 pixels: its own pixel, one desktop pixel
        // each, down as across (the place's 768 rows over 614 units are not the scale).
        {"1.25: its own pixel", &Sway125, 1, {100.7, 50.3}, 1.25, {2400 + 125, 62}},
        {"1.25: down as across", &Sway125, 1, {979.2812, 299.8047}, 1.25, {2400 + 1224, 374}},
        {"1.25: the last pixel shown", &Sway125, 1, {1091.9, 613.9}, 1.25, {2400 + 1364, 767}},
        // A pixel of the scale-1 output is 1.25 desktop pixels: the corner of its own pixel.
        {"1 beside 1.25: its pixel's corner", &Sway125, 0, {4.5, 3.2}, 1, {5, 4}},
        {"drag from 1 onto 1.25", &Sway125, 0, {1920.8 + 10, 8}, 1, {2400 + 13, 10}},
        {"1.5: its own pixel", &KWin15, 1, {100.4, 10.9}, 1.5, {1920 + 150, 16}},
    };
    for (const Case& c : cases) {
        const Frozen f = Make(*c.setup);
        EXPECT_EQ(f.DesktopPoint(c.window, c.local, c.scale), c.desktop) << c.name;
    }
}

// What a pixel of the result should show: an output's pixel, or black.
struct Sample {
    // Counted from the corner of the cut picture, not of the desktop.
    QPoint at;
    // The index of the output and a pixel of its own picture; nullopt where no output lies.
    std::optional<std::pair<int, QPoint>> shows;
};

// Blue is the index plus one, so pixel 0,0 of the first output is still told apart from black.
// qRgb keeps the low 8 bits of each part, so column 1300 is compared as 20.
QRgb Expected(const Sample& s) {
    if (!s.shows) return qRgb(0, 0, 0);
    return qRgb(s.shows->second.x(), s.shows->second.y(), s.shows->first + 1);
}

// The size of a cut depends on where the area lies. Inside one output it is counted in that
// output's pixels: 20 × 6 desktop pixels on the scale-1 side of OneTwo give 10 × 3. Across
// outputs, or past the desktop's edge, it stays in desktop pixels, and the coarser output's pixels
// are repeated.
TEST(WaylandLayout, CutIsWhatTheOutputsShowed) {
    struct Case {
        const char* name;
        const Outputs* setup;
        QRect area;  // desktop pixels
        QSize size;
        std::vector<Sample> samples;
    };
    const auto on = [](int output, QPoint p) { return std::optional<std::pair<int, QPoint>>({output, p}); };
    // In the cut across 1 and 1.25, columns are sampled at their centres: column 2 is desktop
    // 2397.5, and 2397.5 / 1.25 = 1918; column 3 is 2398.5, which gives 1918.8, so pixel 1918
    // shows twice.
    const std::vector<Case> cases = {
        {"one output, all of it",
         &One,
         QRect(0, 0, 40, 30),
         {40, 30},
         {{{0, 0}, on(0, {0, 0})}, {{39, 29}, on(0, {39, 29})}}},
        {"one output, inside",
         &One,
         QRect(5, 6, 3, 2),
         {3, 2},
         {{{0, 0}, on(0, {5, 6})}, {{2, 1}, on(0, {7, 7})}}},
        {"inside the scale-1 output: its own pixels",
         &OneTwo,
         QRect(10, 4, 20, 6),
         {10, 3},
         {{{0, 0}, on(0, {5, 2})}, {{9, 2}, on(0, {14, 4})}}},
        {"inside the scale-2 output: its own pixels",
         &OneTwo,
         QRect(90, 4, 20, 6),
         {20, 6},
         {{{0, 0}, on(1, {10, 4})}, {{1, 0}, on(1, {11, 4})}, {{19, 5}, on(1, {29, 9})}}},
        {"across 1 then 2: at scale 2, scale 1 doubled",
         &OneTwo,
         QRect(76, 2, 8, 4),
         {8, 4},
         {{{0, 0}, on(0, {38, 1})},
          {{1, 0}, on(0, {38, 1})},
          {{0, 1}, on(0, {38, 1})},
          {{2, 0}, on(0, {39, 1})},
          {{3, 3}, on(0, {39, 2})},
          {{4, 0}, on(1, {0, 2})},
          {{5, 0}, on(1, {1, 2})},
          {{7, 3}, on(1, {3, 5})}}},
        {"across 2 then 1",
         &TwoOne,
         QRect(78, 0, 4, 2),
         {4, 2},
         {{{0, 0}, on(0, {78, 0})},
          {{1, 1}, on(0, {79, 1})},
          {{2, 0}, on(1, {0, 0})},
          {{3, 1}, on(1, {0, 0})}}},
        {"the scale-2 output's last pixels",
         &TwoOne,
         QRect(79, 59, 1, 1),
         {1, 1},
         {{{0, 0}, on(0, {79, 59})}}},
        {"the scale-1 output's last pixel",
         &TwoOne,
         QRect(158, 58, 2, 2),
         {1, 1},
         {{{0, 0}, on(1, {39, 29})}}},
        {"whole desktop, 1 then 2",
         &OneTwo,
         QRect(0, 0, 160, 60),
         {160, 60},
         {{{0, 0}, on(0, {0, 0})},
          {{79, 59}, on(0, {39, 29})},
          {{80, 0}, on(1, {0, 0})},
          {{159, 59}, on(1, {79, 59})}}},
        {"left of the primary, across",
         &Negative,
         QRect(-2, -20, 4, 22),
         {4, 22},
         {{{0, 0}, on(0, {78, 0})},
          {{2, 0}, std::nullopt},  // above the primary: no output there
          {{1, 20}, on(0, {79, 20})},
          {{2, 20}, on(1, {0, 0})},
          {{3, 21}, on(1, {0, 0})}}},
        {"inside the output left of the primary",
         &Negative,
         QRect(-80, -20, 2, 2),
         {2, 2},
         {{{0, 0}, on(0, {0, 0})}, {{1, 1}, on(0, {1, 1})}}},
        {"past the desktop's edge",
         &One,
         QRect(38, 28, 4, 4),
         {4, 4},
         {{{1, 1}, on(0, {39, 29})}, {{2, 1}, std::nullopt}, {{1, 2}, std::nullopt}}},
        {"screens in physical pixels: each output's own pixels",
         &Physical,
         QRect(38, 0, 4, 1),
         {4, 1},
         {{{0, 0}, on(0, {38, 0})},
          {{1, 0}, on(0, {39, 0})},
          {{2, 0}, on(1, {0, 0})},
          {{3, 0}, on(1, {1, 0})}}},
        // Fractional scales: each output's own pixels inside it, nothing squeezed.
        {"inside the output at 1.25: its own pixels, the last one shown included",
         &Sway125,
         QRect(2400 + 1300, 700, 65, 68),
         {65, 68},
         {{{0, 0}, on(1, {1300, 700})},
          {{1, 0}, on(1, {1301, 700})},
          {{64, 67}, on(1, {1364, 767})},
          {{40, 20}, on(1, {1340, 720})}}},
        {"inside the output at 1 beside 1.25: its own pixels",
         &Sway125,
         QRect(1250, 125, 250, 125),
         {200, 100},
         {{{0, 0}, on(0, {1000, 100})}, {{1, 0}, on(0, {1001, 100})}, {{199, 99}, on(0, {1199, 199})}}},
        {"across 1 and 1.25: at 1.25, the scale-1 pixels repeated nearest",
         &Sway125,
         QRect(2395, 0, 10, 2),
         {10, 2},
         {{{0, 0}, on(0, {1916, 0})},  // desktop 2395.5 is scale-1 pixel 1916.4
          {{1, 0}, on(0, {1917, 0})},
          {{2, 0}, on(0, {1918, 0})},
          {{3, 0}, on(0, {1918, 0})},
          {{4, 0}, on(0, {1919, 0})},
          {{5, 0}, on(1, {0, 0})},
          {{9, 1}, on(1, {4, 1})}}},
        {"inside the output at 1.5: its own pixels",
         &KWin15,
         QRect(1920 + 1200, 700, 80, 100),
         {80, 100},
         {{{0, 0}, on(1, {1200, 700})}, {{79, 99}, on(1, {1279, 799})}}},
        {"inside the output at 1 beside 1.5: its own pixels",
         &KWin15,
         QRect(300, 150, 90, 60),
         {60, 40},
         {{{0, 0}, on(0, {200, 100})}, {{1, 0}, on(0, {201, 100})}, {{59, 39}, on(0, {259, 139})}}},
    };
    for (const Case& c : cases) {
        const Frozen f = Make(*c.setup);
        // CutSize has to foretell the size that Cut really delivers, so both are held against the
        // same number.
        EXPECT_EQ(f.CutSize(c.area), c.size) << c.name;
        const QImage cut = f.Cut(c.area);
        // This one ends the test on failure, because the samples below would read outside a
        // picture of another size.
        ASSERT_EQ(cut.size(), c.size) << c.name;
        for (const Sample& s : c.samples)
            EXPECT_EQ(cut.pixel(s.at), Expected(s)) << c.name << " at " << s.at.x() << "," << s.at.y();
    }
}

TEST(WaylandLayout, EmptySelectionKeepsTheOtherSideAtTheOutputsScale) {
    const Frozen f = Make(OneTwo);
    // The height is 20 desktop pixels at two per output pixel, so 10; the empty width stays 0.
    EXPECT_EQ(f.CutSize(QRect(10, 10, 0, 20)), QSize(0, 10));  // on the scale-1 output
    EXPECT_EQ(f.CutSize(QRect(90, 10, 0, 20)), QSize(0, 20));  // on the scale-2 output
    EXPECT_EQ(f.CutSize(QRect(70, 10, 30, 0)), QSize(30, 0));  // over both
    // CutSize still reports a side of 10 for this area, but there is no pixel to show, so the
    // picture is null.
    EXPECT_TRUE(f.Cut(QRect(10, 10, 0, 20)).isNull());
}

// DeviceRect takes an output's index and a desktop rectangle, and gives the pixels of that output
// which the rectangle touches, counted from the output's own corner.
TEST(WaylandLayout, FrameCoversTheOutputsPixels) {
    const Frozen f = Make(OneTwo);
    // A frame drawn on desktop pixels 10..29 × 4..9 covers scale-1 pixels 5..14 × 2..4.
    EXPECT_EQ(f.DeviceRect(0, QRect(10, 4, 20, 6)), QRect(5, 2, 10, 3));
    // A 1-pixel ring still covers a whole pixel of the coarser output.
    EXPECT_EQ(f.DeviceRect(0, QRect(11, 4, 1, 1)), QRect(5, 2, 1, 1));
    // The second output begins at desktop 80 and has the largest scale, so only the offset
    // changes: 90 - 80 = 10, and the size stays.
    EXPECT_EQ(f.DeviceRect(1, QRect(90, 4, 20, 6)), QRect(10, 4, 20, 6));
}

}  // namespace

namespace {

using platform::Scale;
using platform::wayland::RealScale;

// The sizes alone give a ratio slightly off the scale, since the logical size was rounded or cut:
// 1366 / 1092 is about 1.2509, while 5/4 is wanted.
TEST(WaylandLayout, RealScaleIsTheCompositorsNotTheRoundedRatio) {
    struct Case {
        const char* name;
        QSize device, logical;
        Scale scale;
    };
    // For 1.75 both sides were cut: 2560 / 1.75 = 1462.86 and 1440 / 1.75 = 822.86. In the last
    // case the sides disagree, 300 / 100 = 3 against 2 / 1 = 2, and the longer side decides, as a
    // single unit is too coarse to tell.
    const std::vector<Case> cases = {
        {"whole", {1920, 1080}, {1920, 1080}, {1, 1}},
        {"2", {3840, 2160}, {1920, 1080}, {2, 1}},
        {"GNOME: 1.5, laid out exactly", {1920, 1080}, {1280, 720}, {3, 2}},
        {"sway: 1366 / 1.25 = 1092.8 cut", {1366, 768}, {1092, 614}, {5, 4}},
        {"KWin: 1280 / 1.5 = 853.3", {1280, 800}, {853, 533}, {3, 2}},
        {"turned", {768, 1366}, {614, 1092}, {5, 4}},
        {"1.75 cut", {2560, 1440}, {1462, 822}, {7, 4}},
        {"1.2", {1920, 1200}, {1600, 1000}, {6, 5}},
        {"a side of one unit says nothing", {300, 2}, {100, 1}, {3, 1}},
    };
    for (const Case& c : cases) {
        const Scale s = RealScale(c.device, c.logical);
        // Numerator and denominator are compared one by one, so the fraction must come in lowest
        // terms: 6/4 would fail where 3/2 is expected.
        EXPECT_EQ(s.num, c.scale.num) << c.name;
        EXPECT_EQ(s.den, c.scale.den) << c.name;
    }
}

}  // namespace
