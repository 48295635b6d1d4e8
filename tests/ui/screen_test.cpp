/*
 * Checks the conversion between device pixels and Qt's logical coordinates, the choice of a
 * monitor for a window, and the pictures taken of the screen. The conversions get their screens as
 * plain lists, so layouts are tested that the machine doesn't have. KeepScreenAsSeen and
 * TakeScreenAsSeen work as a pair around one stored copy: keeping replaces it and taking empties
 * it. The memory tests use the same pair to make pictures, and follow one freed block from picture
 * to picture by its address.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <optional>

#include "base/Exception.h"
#include "ui/Screen.h"

using ui::ScreenScale;

namespace {

// One arrangement of monitors, with points that must convert in both directions.
struct Layout {
    const char* name;
    std::vector<ScreenScale> screens;
    // Device points and where Qt puts them in its logical coordinates.
    std::vector<std::pair<QPointF, QPointF>> points;
};

// Qt keeps each screen's top-left corner at its device position and divides only
// the distance from that corner.
const std::vector<Layout>& Layouts() {
    // For two screens at 2, device x 1500 lies 220 right of the second screen's corner and becomes
    // 1280 + 110 = 1390. With a corner at -1280, -200 the point -1, 0 becomes -1280 + 639.5 =
    // -640.5 and -200 + 100 = -100.
    static const std::vector<Layout> layouts = {
        {"one screen, no scale",
         {{QRect(0, 0, 1280, 800), 1}},
         {{{0, 0}, {0, 0}}, {{1279, 799}, {1279, 799}}}},
        {"one screen at 2",
         {{QRect(0, 0, 1280, 800), 2}},
         {{{100, 100}, {50, 50}}, {{1279, 799}, {639.5, 399.5}}}},
        {"two side by side at 2",
         {{QRect(0, 0, 1280, 800), 2}, {QRect(1280, 0, 1280, 800), 2}},
         {{{100, 100}, {50, 50}},
          {{1280, 0}, {1280, 0}},
          {{1500, 100}, {1390, 50}},
          {{2559, 799}, {1919.5, 399.5}}}},
        {"two side by side at 1.5",
         {{QRect(0, 0, 1920, 1080), 1.5}, {QRect(1920, 0, 1280, 1024), 1.5}},
         {{{1919, 0}, {1279.3333333333333, 0}}, {{1920, 300}, {1920, 200}}, {{3000, 1023}, {2640, 682}}}},
        {"primary right of a taller one",
         {{QRect(1024, 0, 1280, 800), 2}, {QRect(0, 0, 1024, 1000), 2}},
         {{{1024, 0}, {1024, 0}}, {{1023, 999}, {511.5, 499.5}}, {{2000, 700}, {1512, 350}}}},
        {"left of and above the primary",
         {{QRect(0, 0, 1920, 1080), 2}, {QRect(-1280, -200, 1280, 1024), 2}},
         {{{-1280, -200}, {-1280, -200}}, {{-1, 0}, {-640.5, -100}}, {{10, 20}, {5, 10}}}},
        {"different ratios",
         {{QRect(0, 0, 1280, 800), 1}, {QRect(1280, 0, 2560, 1600), 2}},
         {{{1279, 10}, {1279, 10}}, {{1281, 10}, {1280.5, 5}}, {{3839, 1599}, {2559.5, 799.5}}}},
    };
    return layouts;
}

}  // namespace

TEST(ScreenMapping, DevicePointsGoThroughTheScreenThatHoldsThem) {
    for (const Layout& l : Layouts())
        for (const auto& [device, logical] : l.points) {
            // Compared within a small tolerance, because a ratio of 1.5 gives fractions that a
            // double can't hold exactly.
            const QPointF toLogical = ui::DeviceToLogical(device, l.screens);
            EXPECT_NEAR(toLogical.x(), logical.x(), 1e-9)
                << l.name << " " << device.x() << "," << device.y();
            EXPECT_NEAR(toLogical.y(), logical.y(), 1e-9)
                << l.name << " " << device.x() << "," << device.y();
            // The way back has to find the screen from logical coordinates, where each screen is
            // smaller by its ratio but keeps its corner.
            const QPointF back = ui::LogicalToDevice(logical, l.screens);
            EXPECT_NEAR(back.x(), device.x(), 1e-9)
                << l.name << " back " << logical.x() << "," << logical.y();
            EXPECT_NEAR(back.y(), device.y(), 1e-9)
                << l.name << " back " << logical.x() << "," << logical.y();
        }
}

// A point outside is converted with the corner and ratio of the nearest screen. The point 1380,
// 650 is 50 below the right screen but about 100 from the left one, which gives 1280 + 50 = 1330
// and 325.
TEST(ScreenMapping, PointsOnNoScreenGoThroughTheNearestOne) {
    const std::vector<ScreenScale> screens = {{QRect(0, 0, 1280, 800), 2}, {QRect(1280, 0, 1280, 600), 2}};
    // Below the shorter right-hand screen: its corner, not the left one's.
    EXPECT_EQ(ui::DeviceToLogical(QPointF(1380, 650), screens), QPointF(1330, 325));
    // Logical coordinates leave a gap between the screens; it belongs to the nearer.
    EXPECT_EQ(ui::LogicalToDevice(QPointF(700, 0), screens), QPointF(1400, 0));
    EXPECT_EQ(ui::LogicalToDevice(QPointF(1200, 0), screens), QPointF(1120, 0));
    // With no screens there is nothing to scale by, and the point comes back unchanged.
    EXPECT_EQ(ui::DeviceToLogical(QPointF(5, 5), {}), QPointF(5, 5));
}

// Points inside a window have no screen corner to allow for, so they are only multiplied and
// rounded. Rounding matters: 66.6667 times 1.5 is slightly over 100 and has to land on pixel 100.
TEST(ScreenMapping, LocalPointsOnlyScaleToTheNearestDevicePixel) {
    struct Case {
        QPointF local;
        double ratio;
        QPoint device;
    };
    const std::vector<Case> cases = {
        {{10, 20}, 1, {10, 20}},
        {{50, 0.5}, 2, {100, 1}},
        {{66.6667, 0.666667}, 1.5, {100, 1}},  // device 100, 1 as the platform window reports it
        {{-3.5, -0.5}, 2, {-7, -1}},
    };
    for (const Case& k : cases) EXPECT_EQ(ui::LocalToDevice(k.local, k.ratio), k.device) << k.ratio;
}

// Area decides, not width or height alone. The whole desktop shares 1024 x 1000 with the left
// monitor and 1280 x 900 with the primary, which wins with 1,152,000 against 1,024,000.
TEST(Monitors, MostOverlappedTakesTheLargestCommonAreaThenThePrimary) {
    const std::vector<ui::Monitor> monitors = {{QRect(0, 0, 1024, 1000), false},
                                               {QRect(1024, 0, 1280, 900), true},
                                               {QRect(-800, 0, 800, 600), false}};
    struct Case {
        QRect window;
        int monitor;
    };
    const std::vector<Case> cases = {
        {QRect(0, 0, 2304, 1000), 1},      // the whole desktop: the larger monitor
        {QRect(900, 100, 300, 300), 1},    // 124 columns on the left, 176 on the right
        {QRect(900, 100, 250, 300), 1},    // 124 and 126 columns
        {QRect(800, 100, 300, 300), 0},    // 224 and 76
        {QRect(-10, 0, 20, 20), 0},        // a tie goes to the first listed
        {QRect(5000, 5000, 10, 10), 1},    // on none: the primary
        {QRect(-800, 400, 1000, 300), 2},  // 800 x 200 against 200 x 300
    };
    // The function returns a reference into the list, so comparing addresses shows which entry was
    // chosen. The list has to outlive the result.
    for (const Case& k : cases)
        EXPECT_EQ(&ui::MostOverlapped(monitors, k.window), &monitors[k.monitor])
            << k.window.x() << "," << k.window.y() << " " << k.window.width() << "x" << k.window.height();
    const std::vector<ui::Monitor> noPrimary = {{QRect(0, 0, 10, 10), false},
                                                {QRect(10, 0, 10, 10), false}};
    // With no overlap and no primary the first entry is the last resort.
    EXPECT_EQ(&ui::MostOverlapped(noPrimary, QRect(50, 50, 1, 1)), &noPrimary[0]);
}

TEST(Monitors, WithoutXTheyAreQtsScreensInDevicePixels) {
    const std::vector<ui::Monitor> monitors = ui::Monitors();
    ASSERT_EQ(monitors.size(), size_t(QGuiApplication::screens().size()));
    const QScreen* s = QGuiApplication::primaryScreen();
    const double d = s->devicePixelRatio();
    // The corner is taken unscaled and only the size is multiplied by the ratio, the same rule the
    // point conversions follow.
    EXPECT_EQ(monitors[0].geometry,
              QRect(s->geometry().topLeft(),
                    QSize(qRound(s->geometry().width() * d), qRound(s->geometry().height() * d))));
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(ui::VirtualDesktop(), ui::EnclosingRect(monitors));
    EXPECT_EQ(ui::EnclosingRect(
                  {ui::Monitor{QRect(0, 0, 1920, 1080)}, ui::Monitor{QRect(-1280, -200, 1280, 1024)}}),
              QRect(-1280, -200, 3200, 1280));
}

TEST(ScreenAsSeen, GivesTheAreaOnceThenNothing) {
    QImage seen(40, 30, QImage::Format_RGB32);
    // Each pixel carries its own coordinates as red and green, so a pixel in the result tells
    // where it came from.
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x) seen.setPixel(x, y, qRgb(x, y, 7));
    struct Case {
        QRect area;
        QRgb topLeft;  // of the result
    };
    // Kept at -10, 5 in screen coordinates.
    const std::vector<Case> cases = {
        {QRect(-10, 5, 40, 30), qRgb(0, 0, 7)},
        {QRect(0, 10, 3, 1), qRgb(10, 5, 7)},
        {QRect(-12, 4, 5, 5), qRgb(0, 0, 0)},  // what was not kept is black
    };
    for (const Case& k : cases) {
        // Kept anew in each round, because taking the copy empties the store.
        ui::KeepScreenAsSeen(seen, QPoint(-10, 5));
        const QImage got = ui::TakeScreenAsSeen(k.area);
        ASSERT_EQ(got.size(), k.area.size());
        EXPECT_EQ(got.format(), QImage::Format_RGB32);
        EXPECT_EQ(got.pixel(0, 0), k.topLeft) << k.area.x() << "," << k.area.y();
        const QPoint last(k.area.width() - 1, k.area.height() - 1);
        // Translates the last pixel into the kept image. In the case at -12, 4 the first pixel
        // maps to -2, -1, outside and black, but the last maps to 2, 3 and must hold the kept
        // colour.
        const QPoint source = k.area.topLeft() + last - QPoint(-10, 5);
        if (seen.rect().contains(source)) {
            EXPECT_EQ(got.pixel(last), seen.pixel(source));
        }
        EXPECT_TRUE(ui::TakeScreenAsSeen(k.area).isNull()) << "taken twice";
    }
    ui::KeepScreenAsSeen(seen, QPoint(0, 0));
    // Keeping an empty image discards the earlier copy, so a stale picture can't be taken for the
    // present screen.
    ui::KeepScreenAsSeen(QImage(), QPoint(0, 0));  // a window without a copy hid since
    EXPECT_TRUE(ui::TakeScreenAsSeen(QRect(0, 0, 5, 5)).isNull());
}

TEST(GrabScreen, APictureBeyondMemoryIsOutOfSystemResources) {
    for (const QRect& area : {QRect(0, 0, 2147483647, 2147483647), QRect(-5, 0, 2000000000, 2000000000)}) {
        // Caught by hand rather than with EXPECT_THROW, since both the class name and the message
        // count. The message has no full stop; the error box adds it.
        try {
            ui::GrabScreen(area);
            FAIL() << "grabbed " << area.width() << "x" << area.height();
        } catch (const base::Exception& e) {
            EXPECT_EQ(e.ClassName(), "EOutOfResources");
            EXPECT_STREQ(e.what(), "Out of system resources");
        }
    }
    // An area without width gives an empty image and not an exception.
    EXPECT_TRUE(ui::GrabScreen(QRect(3, 3, 0, 10)).isNull());
    const QImage small = ui::GrabScreen(QRect(1, 2, 3, 4));
    EXPECT_EQ(small.size(), QSize(3, 4));
    EXPECT_EQ(small.format(), QImage::Format_RGB32);
}

namespace {

QImage Filled(const QSize& size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool AllOf(const QImage& image, QRgb colour) { return image == Filled(image.size(), colour); }

}  // namespace

// Memory is reused only once its picture is gone. While b is alive its block must not be handed
// out, so c takes the block of a, and d has to get another because no spare is left.
TEST(PictureMemory, APictureKeepsItsPixelsWhileLaterOnesAreMadeInTheMemoryOfThoseGone) {
    // Larger than the other tests' pictures, so that no spare of theirs is taken.
    const QRect area(0, 0, 2500, 1500);
    auto picture = [&](QRgb colour) {
        ui::KeepScreenAsSeen(Filled(area.size(), colour), area.topLeft());
        return ui::TakeScreenAsSeen(area);
    };
    QImage a = picture(qRgb(1, 2, 3));
    const QImage b = picture(qRgb(4, 5, 6));
    EXPECT_TRUE(AllOf(a, qRgb(1, 2, 3)));
    // Kept only to compare addresses; it must not be read after the picture is gone.
    const uchar* gone = a.constBits();
    // Gives up the last reference to the pixels. Another copy of a would share them and hold the
    // block back.
    a = QImage();
    const QImage c = picture(qRgb(7, 8, 9));
    EXPECT_EQ(c.constBits(), gone) << "the memory of the picture that went is taken again";
    const QImage d = picture(qRgb(10, 11, 12));
    EXPECT_TRUE(AllOf(b, qRgb(4, 5, 6)));
    EXPECT_TRUE(AllOf(c, qRgb(7, 8, 9)));
    EXPECT_TRUE(AllOf(d, qRgb(10, 11, 12)));
}

TEST(PictureMemory, TheSpareGoesOnlyToAPictureOfAboutItsSize) {
    const QSize screen(2500, 1500);  // as above: larger than the other tests' pictures
    // The limits are tested on both sides. The spare has 1500 rows: 749 are under half and would
    // waste most of it, 750 are exactly half and take it, and 1501 don't fit.
    const struct {
        const char* what;
        QSize size;
        bool takesTheSpare;
    } cases[] = {
        {"a small one", {100, 100}, false}, {"less than half of it", {2500, 749}, false},
        {"half of it", {2500, 750}, true},  {"its size", {2500, 1500}, true},
        {"larger", {2500, 1501}, false},
    };
    auto picture = [](const QSize& size, QRgb colour) {
        ui::KeepScreenAsSeen(Filled(size, colour), QPoint(0, 0));
        return ui::TakeScreenAsSeen(QRect(QPoint(0, 0), size));
    };
    for (const auto& c : cases) {
        // A screen-sized picture gone: its memory is the spare.
        QImage gone = picture(screen, qRgb(4, 5, 6));
        const uchar* spare = gone.constBits();
        // This has to happen before the next picture is made, or there would be no spare to take.
        gone = QImage();
        const QImage next = picture(c.size, qRgb(1, 2, 3));
        EXPECT_EQ(next.constBits() == spare, c.takesTheSpare) << c.what;
        // Reused memory still holds the old picture's colour, so the new one must have overwritten
        // every pixel.
        EXPECT_TRUE(AllOf(next, qRgb(1, 2, 3)));
    }
}

// Monitors side by side add their widths, 1920 + 1920 = 3840, and keep the common height; a single
// monitor is its own enclosing rectangle.
TEST(VirtualDesktop, EnclosesAllMonitorsAlsoLeftOfAndAboveThePrimary) {
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080)}), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080), QRect(-1280, -200, 1280, 1024)}),
              QRect(-1280, -200, 3200, 1280));
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}),
              QRect(0, 0, 3840, 1080));
}
