#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "Recorder.h"
#include "StartupWindows.h"
#include "editor/Image.h"
#include "ui/Application.h"

namespace {

// A pixel names itself: red its column, green its row.
Picture Named(int w, int h) {
    Picture p{QSize(w, h), QImage(w, h, QImage::Format_RGB32)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels.setPixel(x, y, qRgb(x, y, 7));
    return p;
}

struct EditorScale : ::testing::Test {
    Recorder rec;
    StartupWindows windows;

    void SetUp() override {
        ui::Application::Instance().Call([] { Form1->SetVisible(true); });
        ProcessEvents();
    }
    void TearDown() override { EXPECT_EQ(rec.boxes, std::vector<std::string>{}); }
};

}  // namespace

// Qt's offscreen windows draw at scale 1 whatever their screen's ratio: the screen
// Qt puts a window on and the scale its window draws at part, as under Wayland when
// the compositor shows a window elsewhere than where it was asked to go. The
// picture keeps to the window's scale: 1:1 in its pixels, the control its size.
TEST_F(EditorScale, ThePictureFitsItsWindowsScaleOnAScreenOfAnotherRatio) {
    struct Case {
        const char* what;
        int screen;  // OUT-1 of ratio 1, OUT-2 of ratio 2
        QSize picture;
    } cases[] = {
        {"on the screen of ratio 1", 0, {30, 20}},
        {"moved onto the screen of ratio 2", 1, {31, 21}},
        {"back on the screen of ratio 1 after that", 0, {24, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Application::Instance().Call([&] {
            Form2->SetPicture(Named(c.picture.width(), c.picture.height()));
            Form2->SetAutoSize(true);
            Form2->Show();
            Form2->windowHandle()->setScreen(QGuiApplication::screens()[c.screen]);
        });
        ProcessEvents();
        ASSERT_EQ(Form2->screen(), QGuiApplication::screens()[c.screen])
            << "not on the screen the case is about";
        const double d = ui::DeviceRatio(Form2);
        EXPECT_EQ(d, Form2->windowHandle()->devicePixelRatio());
        EXPECT_EQ(Form2->Image1->size() * d, c.picture);
        // The window wraps the picture under the tools, no wider than they are, no margin.
        EXPECT_EQ(Form2->size(), QSize(188, Form2->Image1->height() + 51));
        EXPECT_EQ(QSize(Form2->ClientWidth(), Form2->ClientHeight()), Form2->size() * d);
        QImage shown(c.picture, QImage::Format_RGB32);
        shown.setDevicePixelRatio(d);
        shown.fill(Qt::black);
        Form2->Image1->render(&shown);
        shown.setDevicePixelRatio(1);
        EXPECT_EQ(shown, Form2->GetPicture().pixels) << "not the picture 1:1 in the window's pixels";
        Form2->Hide();
        ProcessEvents();
    }
}
