#include <gtest/gtest.h>

#include <QPainter>

#include "ui/Application.h"
#include "ui/Canvas.h"
#include "ui/ErrorBox.h"
#include "ui/Exception.h"
#include "ui/Screen.h"
#include "ui/ScreenRest.h"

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
        ui::Exception("EOutOfResources", "Cannot create shell notification icon"), "tarnpixel");
    const std::string head = "Exception EOutOfResources in module tarnpixel at ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string address = text.substr(head.size(), 8);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    EXPECT_EQ(text.substr(head.size() + 8), ".\r\nCannot create shell notification icon.\r\n");
    EXPECT_TRUE(ui::ApplicationErrorText(std::runtime_error("Done."), "m").ends_with(".\r\nDone.\r\n"));
}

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
        const QRect got = ui::Canvas::RectangleCover(k.x1, k.y1, k.x2, k.y2);
        if (k.cover.isNull())
            EXPECT_TRUE(got.isEmpty());
        else
            EXPECT_EQ(got, k.cover) << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2;
    }
}

namespace {

QImage Render(const std::vector<ui::Canvas::Op>& ops) {
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::gray);
    QPainter p(&img);
    for (const auto& op : ops) ui::Canvas::Draw(p, op);
    return img;
}

}  // namespace

TEST(Canvas, ChangedRegionHoldsEveryPixelThatDiffers) {
    using Op = ui::Canvas::Op;
    const Op black{QRect(0, 0, 40, 30), QColor(), Qt::black};
    auto rect = [](QRect r) { return Op{r, Qt::red, QColor(239, 239, 239)}; };
    const std::vector<std::pair<std::vector<Op>, std::vector<Op>>> cases = {
        {{black}, {black, rect(QRect(5, 5, 10, 10))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black, rect(QRect(5, 5, 12, 8))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black, rect(QRect(20, 1, 2, 2))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black}},
        {{}, {black}},
    };
    for (const auto& [before, after] : cases) {
        const QImage a = Render(before), b = Render(after);
        const QRegion changed = ui::Canvas::Changed(before, after);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    ASSERT_TRUE(changed.contains(QPoint(x, y))) << x << "," << y;
                }
    }
    EXPECT_TRUE(ui::Canvas::Changed({black}, {black}).isEmpty());
}

TEST(VirtualDesktop, EnclosesAllMonitorsAlsoLeftOfAndAboveThePrimary) {
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080)}), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080), QRect(-1280, -200, 1280, 1024)}),
              QRect(-1280, -200, 3200, 1280));
    EXPECT_EQ(ui::EnclosingRect({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}),
              QRect(0, 0, 3840, 1080));
}

namespace {

struct RestClockFake {
    int ms = 0;
    ui::RestClock::time_point Now() const {
        return ui::RestClock::time_point(std::chrono::milliseconds(ms));
    }
};

}  // namespace

TEST(ScreenRest, WaitsForAQuietTimeAfterTheLastDrawingWithinABound) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::vector<int> drawings;  // ms after the start
        int returnsAt;
    };
    // Quiet time 30, bound 1000; a report reaches us 5 ms after the drawing,
    // unless we ask the server for it.
    constexpr int Latency = 5;
    const std::vector<Case> cases = {
        {"nothing drawn", {}, 30},
        {"one repaint at once", {2}, 37},
        {"repaints in steps", {5, 25, 50, 70, 95}, 130},
        {"a gap just under the quiet time", {10, 39}, 74},
        {"a report on its way when the quiet time runs out", {28}, 60},
        {"drawing that never stops",
         [] {
             std::vector<int> v;
             for (int t = 0; t < 3000; t += 10) v.push_back(t);
             return v;
         }(),
         1000},
    };
    for (const Case& k : cases) {
        RestClockFake clock;
        std::size_t next = 0;
        auto drawn = [&](milliseconds upTo) {
            if (upTo.count() == 0) {
                const bool any = next < k.drawings.size() && k.drawings[next] <= clock.ms;
                while (next < k.drawings.size() && k.drawings[next] <= clock.ms) ++next;
                return any;
            }
            const int until = clock.ms + static_cast<int>(upTo.count());
            if (next < k.drawings.size() && k.drawings[next] + Latency <= until) {
                clock.ms = std::max(clock.ms, k.drawings[next++] + Latency);
                return true;
            }
            clock.ms = until;
            return false;
        };
        ui::WaitUntilQuiet([&] { return clock.Now(); }, drawn, milliseconds(30), milliseconds(1000));
        EXPECT_EQ(clock.ms, k.returnsAt) << k.name;
    }
}
