#include <gtest/gtest.h>

#include <QBackingStore>
#include <QMenu>
#include <memory>

#include "Recorder.h"
#include "StartupWindows.h"
#include "about/About.h"
#include "base/Exception.h"
#include "capture/CaptureArea.h"
#include "capture/Prepare.h"
#include "editor/edit.h"
#include "shell/Main.h"
#include "ui/Application.h"
#include "ui/Screen.h"

TEST(CaptureRect, SpansFromTheSmallerCornerPlusTheDesktopOrigin) {
    struct Case {
        int32_t x1, y1, x2, y2;
        QPoint origin;
        CaptureRect rect;
    };
    const std::vector<Case> cases = {
        {10, 20, 110, 70, {0, 0}, {10, 20, 100, 50}},
        {110, 70, 10, 20, {0, 0}, {10, 20, 100, 50}},  // from the lower right
        {110, 20, 10, 70, {0, 0}, {10, 20, 100, 50}},  // from the upper right
        {10, 70, 110, 20, {0, 0}, {10, 20, 100, 50}},  // from the lower left
        {10, 20, 110, 70, {-1280, 0}, {-1270, 20, 100, 50}},
        {5, 5, 5, 5, {-100, -50}, {-95, -45, 0, 0}},     // a click
        {5, 9, 300, 9, {0, 0}, {5, 9, 295, 0}},          // purely horizontal: the width stays
        {7, 3, 8, 400, {0, 0}, {7, 3, 1, 397}},          // one pixel wide
        {0, 0, 2559, 1023, {0, 0}, {0, 0, 2559, 1023}},  // the desktop but its last column and row
        {-2147483647 - 1, 0, 2147483647, 1, {0, 0}, {-2147483648LL, 0, 4294967295LL, 1}},
    };
    for (const Case& k : cases) {
        const CaptureRect r = CaptureRectOf(k.x1, k.y1, k.x2, k.y2, k.origin);
        EXPECT_EQ(std::make_tuple(r.left, r.top, r.width, r.height),
                  std::make_tuple(k.rect.left, k.rect.top, k.rect.width, k.rect.height))
            << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2;
    }
}

TEST(PlaceOnMonitor, MovesOntoTheMostOverlappedMonitorAtTheSameOffset) {
    // The primary on the right, lower than the left one.
    const std::vector<ui::Monitor> monitors = {{QRect(1024, 0, 1280, 800), true},
                                               {QRect(0, 0, 1024, 900), false}};
    const QRect desktop(0, 0, 2304, 900);  // the overlay: more of it on the primary
    struct Case {
        QRect window;
        QRect focused;
        QPoint at;
    };
    const std::vector<Case> cases = {
        {QRect(0, 0, 300, 200), desktop, {1024, 0}},        // designed place: onto the primary
        {QRect(1100, 50, 300, 200), desktop, {1100, 50}},   // there already
        {QRect(20, 30, 300, 200), desktop, {1044, 30}},     // same offset
        {QRect(900, 700, 300, 250), desktop, {1924, 550}},  // pulled back at the right and bottom
        {QRect(1500, 10, 300, 200), QRect(0, 0, 1024, 900), {476, 10}},  // onto the left one
        {QRect(1030, 0, 1500, 200), QRect(0, 0, 500, 500), {-476, 0}},   // wider than it
    };
    for (const Case& k : cases)
        EXPECT_EQ(PlaceOnMonitor(k.window, k.focused, monitors), k.at)
            << k.window.x() << "," << k.window.y();
    EXPECT_EQ(PlaceOnMonitor(QRect(5, 5, 10, 10), desktop, {}), QPoint(5, 5));
}

namespace {

// The three windows as start-up makes them.
struct Capture : ::testing::Test {
    Recorder rec;
    StartupWindows windows;
    QRect desktop = ui::VirtualDesktop();

    // A picture the size of the desktop whose every pixel tells where it is.
    static QImage Pattern(const QSize& size) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x >> 8) * 16 + (y >> 8)));
        return image;
    }
};

}  // namespace

TEST_F(Capture, TakesWhatTheOverlayShowedAndReplacesThePictureWhole) {
    const QImage seen = Pattern(desktop.size());
    ui::KeepScreenAsSeen(seen, desktop.topLeft());
    CaptureArea(110, 70, 10, 20);
    EXPECT_TRUE(Form2->Visible());
    const Picture& first = Form2->GetPicture();
    ASSERT_EQ(first.size, QSize(100, 50));
    ASSERT_EQ(first.pixels.size(), QSize(100, 50));
    EXPECT_EQ(first.pixels, seen.copy(10, 20, 100, 50));

    // An empty picture keeps the other number; nothing of the earlier one stays.
    struct Case {
        int32_t x1, y1, x2, y2;
        QSize size;
    };
    for (const Case& k :
         std::vector<Case>{{5, 5, 5, 5, {0, 0}}, {5, 9, 300, 9, {295, 0}}, {7, 3, 7, 40, {0, 37}}}) {
        ui::KeepScreenAsSeen(seen, desktop.topLeft());
        Form2->Hide();
        CaptureArea(k.x1, k.y1, k.x2, k.y2);
        EXPECT_TRUE(Form2->Visible()) << "the editor opens also for an empty picture";
        EXPECT_EQ(Form2->GetPicture().size, k.size);
        EXPECT_TRUE(Form2->GetPicture().pixels.isNull());
        EXPECT_TRUE(ui::TakeScreenAsSeen(desktop).isNull()) << "the kept screen is dropped";
    }
}

TEST_F(Capture, AfterGivingBackWhileIdleTheTrayMenuHasTheWindowsMadeReadyAgain) {
    // As the loop's first step: shown, the main window hides itself.
    ui::Application::Instance().Call([] { Form1->SetVisible(true); });
    ProcessEvents();
    ASSERT_FALSE(Form1->Visible());
    ui::KeepScreenAsSeen(Pattern(desktop.size()), desktop.topLeft());
    CaptureArea(10, 20, 310, 220);
    const QSize editor(Form2->ClientWidth(), Form2->ClientHeight());
    Form2->Hide();
    ui::Application& app = ui::Application::Instance();
    app.GiveBackIdleMemory();
    ASSERT_EQ(Form1->windowHandle(), nullptr);
    ASSERT_EQ(Form2->windowHandle(), nullptr);

    // Made ready once the menu has shown, still hidden, where they were.
    QMenu* menu = Form1->PopupMenu1;
    menu->popup(QPoint(0, 0));
    for (int i = 0; i < 20 && !Form2->windowHandle(); ++i) ProcessEvents();
    ASSERT_NE(Form1->windowHandle(), nullptr);
    ASSERT_NE(Form1->backingStore(), nullptr);
    const double d = Form1->Ratio();
    EXPECT_EQ(Form1->backingStore()->size() * d, desktop.size());
    ASSERT_NE(Form2->backingStore(), nullptr);
    EXPECT_EQ(Form2->backingStore()->size() * d, editor);
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(Form2->Visible());
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_FALSE(Form2->isVisible());
    menu->hide();

    // Only after a giving back.
    Form2->backingStore()->resize(QSize(10, 10));
    PrepareForCapture();
    EXPECT_EQ(Form2->backingStore()->size(), QSize(10, 10));
}

TEST_F(Capture, APictureBeyondMemoryLeavesTheEditorAsItWas) {
    ui::KeepScreenAsSeen(Pattern(desktop.size()), desktop.topLeft());
    CaptureArea(0, 0, 8, 6);
    Form2->Hide();
    const QImage before = Form2->GetPicture().pixels;
    // Wider than 32 bits; then too large to allocate.
    for (const auto& [x1, x2, y2] : std::vector<std::tuple<int32_t, int32_t, int32_t>>{
             {-2147483647 - 1, 2147483647, 1}, {0, 2147483647, 2147483647}}) {
        try {
            CaptureArea(x1, 0, x2, y2);
            FAIL() << "captured " << x1 << " to " << x2 << "," << y2;
        } catch (const base::Exception& e) {
            EXPECT_EQ(e.ClassName(), "EOutOfResources");
            EXPECT_STREQ(e.what(), "Out of system resources");
        }
        EXPECT_FALSE(Form2->Visible());
        EXPECT_EQ(Form2->GetPicture().size, QSize(8, 6));
        EXPECT_EQ(Form2->GetPicture().pixels, before);
    }
}
