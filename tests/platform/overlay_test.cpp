/*
 * Drives a screen selection from start to finish on two offscreen outputs, with a fake grabber in
 * place of a real capture. The fixture loads a Wayland session holding that grabber and shows
 * Form1; start1Click takes the pictures and opens one overlay window per output. Synthetic mouse
 * events then make a selection, and on release the picture cut from the frozen screens reaches
 * Form2. Grabs is shared between test and grabber, so a test can count the captures or have them
 * refused. The last test needs no session: it paints overlays directly and checks their blended
 * colours.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "Named.h"
#include "Recorder.h"
#include "StartupWindows.h"
#include "base/Exception.h"
#include "platform/Session.h"
#include "platform/wayland/Overlay.h"
#include "platform/wayland/Session.h"
#include "ui/Screen.h"

namespace {

// Kept outside the grabber because the session takes ownership of that one; through this the test
// can still see and steer it.
struct Grabs {
    int count = 0;
    // The outputs of the latest request, replaced on each one.
    std::vector<platform::Output> asked;
    std::string refusal;  // thrown when set
};

class FakeGrabber : public platform::ScreenGrabber {
public:
    explicit FakeGrabber(Grabs& g) : g_(g) {}
    QString Name() const override { return "fake"; }
    std::vector<platform::OutputPicture> Grab(const std::vector<platform::Output>& outputs) override {
        // Both records are made before the refusal is looked at, so a refused request counts too.
        ++g_.count;
        g_.asked = outputs;
        // The refusal is read at the time of the call, so a test can set or clear it without
        // loading a new session.
        if (!g_.refusal.empty()) throw base::Exception("EScreenGrab", g_.refusal);
        // The scale-2 output's picture holds twice its screen's size.
        return {{outputs[0].name, Named(0, {40, 30})}, {outputs[1].name, Named(1, {80, 60})}};
    }

private:
    // Refers to the fixture's member, which has to outlive the grabber.
    Grabs& g_;
};

// The shown windows that are not a widget's.
std::vector<QWindow*> OverlayWindows() {
    // Qt backs a top-level widget with a window of class QWidgetWindow, so leaving those out by
    // class name keeps the forms out of the list.
    std::vector<QWindow*> shown;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && !w->inherits("QWidgetWindow")) shown.push_back(w);
    // Qt promises no order for its top-level windows. Sorting by screen makes index 0 the left
    // output, at scale 1, and index 1 the right one, at scale 2.
    std::sort(shown.begin(), shown.end(),
              [](auto* a, auto* b) { return a->screen()->geometry().x() < b->screen()->geometry().x(); });
    return shown;
}

// The local position may lie outside the window, as it does for a window that holds the mouse
// during a drag. sendEvent delivers at once, so the handlers have run when this returns.
void Send(QWindow* w, QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton) {
    // This follows Qt's own events: on release the button is no longer among those held, and a
    // move names no button as its cause but still reports the held one.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, local, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                  held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

struct WaylandOverlay : ::testing::Test {
    Recorder rec;
    Grabs grabs;
    StartupWindows windows;

    void SetUp() override {
        // The session has to be in place before Form1 is shown and a selection can start.
        Load(true);
        ui::Application::Instance().Call([] { Form1->SetVisible(true); });
        ProcessEvents();
    }
    // Loads a session without the fake, which refers to the fixture's grabs, before the fixture
    // goes away.
    void TearDown() override { platform::LoadSession(); }

    // Without a grabber the session gets nullptr, which stands for a desktop that offers no way to
    // capture.
    void Load(bool withGrabber) {
        platform::LoadSession(
            platform::wayland::NewSession(withGrabber ? std::make_unique<FakeGrabber>(grabs) : nullptr));
    }
};

}  // namespace

TEST_F(WaylandOverlay, OneWindowPerOutputAndTheSelectionCutsTheFrozenPicture) {
    ui::Application::Instance().Call([] { Form1->start1Click(); });
    ProcessEvents();
    // The message is only built on failure, so front() is not called on an empty list. A box here
    // would say why the overlay did not open.
    ASSERT_TRUE(rec.boxes.empty()) << rec.boxes.front();
    EXPECT_EQ(grabs.count, 1);
    ASSERT_EQ(grabs.asked.size(), 2u);
    EXPECT_EQ(grabs.asked[1].name, "OUT-2");
    EXPECT_EQ(grabs.asked[1].logical, QRect(40, 0, 40, 30));
    // Desktop pixels: Qt's units at the largest scale.
    EXPECT_EQ(ui::VirtualDesktop(), QRect(0, 0, 160, 60));
    EXPECT_EQ(QRect(Form1->Left(), Form1->Top(), Form1->ClientWidth(), Form1->ClientHeight()),
              QRect(0, 0, 160, 60));
    const std::vector<QWindow*> overlay = OverlayWindows();
    ASSERT_EQ(overlay.size(), 2u);
    for (size_t i = 0; i < overlay.size(); ++i) {
        // The overlay list is sorted by x, which agrees with Qt's order because the platform's
        // configuration lists the left screen first.
        EXPECT_EQ(overlay[i]->screen(), QGuiApplication::screens()[qsizetype(i)]);
        EXPECT_TRUE(overlay[i]->windowStates() & Qt::WindowFullScreen);
        EXPECT_EQ(overlay[i]->flags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        EXPECT_EQ(overlay[i]->cursor().shape(), Qt::CrossCursor);
    }
    EXPECT_FALSE(Form1->isVisible()) << "the output windows stand in for the one over the desktop";
    // Visible() is the form's own state and stays true during the selection, although Qt's
    // isVisible() is false.
    EXPECT_TRUE(Form1->Visible());

    // Pressed on the scale-2 output, dragged back onto the scale-1 one: the release
    // comes to the window of the press, left of it.
    Send(overlay[1], QEvent::MouseButtonPress, {10.5, 3});
    EXPECT_EQ(QPoint(Form1->StartX, Form1->StartY), QPoint(80 + 21, 6));
    Send(overlay[1], QEvent::MouseMove, {-20.25, 10});
    // 40 - 20.25 = 19.75 units lies in pixel 19 of the scale-1 output, whose corner is desktop 38;
    // y = 10 becomes 20.
    EXPECT_EQ(QPoint(Form1->CurX, Form1->CurY), QPoint(38, 20));
    // Called by hand, so the test need not wait for a timer to fire.
    Form1->Timer1Timer();
    Send(overlay[1], QEvent::MouseButtonRelease, {-20.25, 10});
    ProcessEvents();
    EXPECT_EQ(QPoint(Form1->EndX, Form1->EndY), QPoint(38, 20));
    EXPECT_TRUE(OverlayWindows().empty());
    ASSERT_TRUE(Form2->Visible());
    EXPECT_EQ(grabs.count, 1) << "taken once, before the overlay showed";

    // Desktop pixels 38..100 × 6..19: across, at scale 2; the scale-1 pixels doubled.
    const Picture& p = Form2->GetPicture();
    // The press is at 101,6 and the release at 38,20. The right and bottom ends are not included,
    // so the size is 101 - 38 = 63 by 20 - 6 = 14.
    ASSERT_EQ(p.size, QSize(63, 14));
    ASSERT_EQ(p.pixels.size(), p.size);
    // Column 0 is desktop 38, which is pixel 19 of the first output. The seam is at column 80 - 38
    // = 42: column 41 still shows pixel 39 of the first output, column 42 already pixel 0 of the
    // second.
    EXPECT_EQ(p.pixels.pixel(0, 0), qRgb(19, 3, 1));
    EXPECT_EQ(p.pixels.pixel(1, 1), qRgb(19, 3, 1));
    EXPECT_EQ(p.pixels.pixel(2, 0), qRgb(20, 3, 1));
    EXPECT_EQ(p.pixels.pixel(41, 13), qRgb(39, 9, 1));
    EXPECT_EQ(p.pixels.pixel(42, 0), qRgb(0, 6, 2));
    EXPECT_EQ(p.pixels.pixel(62, 13), qRgb(20, 19, 2));
}

TEST_F(WaylandOverlay, InsideTheScaleOneOutputTheCutHasItsOwnPixels) {
    Form1->start1Click();
    ProcessEvents();
    const std::vector<QWindow*> overlay = OverlayWindows();
    ASSERT_EQ(overlay.size(), 2u);
    Send(overlay[0], QEvent::MouseButtonPress, {5, 4}, Qt::RightButton);
    Send(overlay[0], QEvent::MouseMove, {15.6, 9.2});
    Send(overlay[0], QEvent::MouseButtonRelease, {15.6, 9.2}, Qt::RightButton);
    ProcessEvents();
    ASSERT_TRUE(Form2->Visible());
    const Picture& p = Form2->GetPicture();
    // The press is desktop 10,8 and the release, in pixel 15,9, is desktop 30,18. That area of 20
    // × 10 lies inside the scale-1 output and comes out at half the size, not doubled.
    EXPECT_EQ(p.size, QSize(10, 5));
    EXPECT_EQ(p.pixels.pixel(0, 0), qRgb(5, 4, 1));
    EXPECT_EQ(p.pixels.pixel(9, 4), qRgb(14, 8, 1));
}

TEST_F(WaylandOverlay, AnEmptySelectionLeavesNoFrozenPictureBehind) {
    Form1->start1Click();
    ProcessEvents();
    const std::vector<QWindow*> overlay = OverlayWindows();
    ASSERT_EQ(overlay.size(), 2u);
    // Press and release at the same point, with no move between, make an area without width or
    // height.
    Send(overlay[0], QEvent::MouseButtonPress, {5, 4});
    Send(overlay[0], QEvent::MouseButtonRelease, {5, 4});
    ProcessEvents();
    ASSERT_TRUE(Form2->Visible());
    EXPECT_TRUE(Form2->GetPicture().pixels.isNull());
    // The frozen pictures must be dropped even though no cut used them; otherwise a later call
    // would show an old screen.
    EXPECT_TRUE(ui::TakeScreenAsSeen(QRect(0, 0, 10, 10)).isNull()) << "nothing kept for a later cut";
}

TEST_F(WaylandOverlay, WithoutAWayToCaptureTheErrorBoxSaysSoAndTheProgramGoesOn) {
    Load(false);
    ui::Application::Instance().Call([] { Form1->start1Click(); });
    ProcessEvents();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_NE(rec.boxes[0].find("The screen could not be taken: this Wayland session offers no way"),
              std::string::npos)
        << rec.boxes[0];
    EXPECT_TRUE(OverlayWindows().empty()) << "never a black picture";
    EXPECT_FALSE(Form1->Visible());
    // A failed start has to undo itself completely, or the next start1Click would find a selection
    // still under way.
    EXPECT_FALSE(Form1->Selecting);

    // A refusal (the portal's answer) likewise; then a way that works.
    Load(true);
    grabs.refusal = "The screen could not be taken: the user refused";
    ui::Application::Instance().Call([] { Form1->start1Click(); });
    // The box is already recorded when Call returns, so the exception thrown by the grabber has
    // been turned into a message by then.
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_NE(rec.boxes[1].find("the user refused"), std::string::npos) << rec.boxes[1];
    EXPECT_TRUE(OverlayWindows().empty());
    // The same session is used again: one refusal must not keep a later attempt from working.
    grabs.refusal.clear();
    ui::Application::Instance().Call([] { Form1->start1Click(); });
    ProcessEvents();
    EXPECT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(OverlayWindows().size(), 2u);
    EXPECT_TRUE(Form1->Selecting);
    // Ends the selection directly, so no overlay window stays open after the test.
    Form1->endClip(ui::MouseButton::mbLeft, 3, 3);
    EXPECT_TRUE(OverlayWindows().empty());
}

namespace {

// What a compositor shows for `content` at opacity 100 of 255 over `under`.
QRgb Over(QRgb content, QRgb under) {
    // Adding 127 before the division rounds to the nearest value. Red 255 over 38 gives (25500 +
    // 5890 + 127) / 255 = 123.
    const auto mix = [](int c, int u) { return (c * 100 + u * 155 + 127) / 255; };
    return qRgb(mix(qRed(content), qRed(under)), mix(qGreen(content), qGreen(under)),
                mix(qBlue(content), qBlue(under)));
}

}  // namespace

TEST(WaylandOverlayLook, DarkenedAsOnX11WithTheFrameOnEachOutputsOwnPixels) {
    using platform::wayland::Frozen;
    using platform::wayland::Layout;
    const QColor face(240, 240, 240);
    // Client pixels from the desktop's corner: a frame from 76,2 to 83,7 crosses
    // from the scale-1 output (desktop 0..79) onto the scale-2 one.
    std::vector<base::Canvas::Op> ops = {{QRect(0, 0, 160, 60), QColor(), Qt::black},
                                         {QRect(76, 2, 8, 6), QColor(Qt::red), face}};
    const QImage one = Named(0, {40, 30}), two = Named(1, {80, 60});
    // The first callback hands out the drawing operations by reference, so ops must live as long
    // as the overlay. The point is where the owner's client area starts on the desktop, and 100 is
    // the opacity that Over repeats.
    platform::wayland::Overlay overlay(
        Frozen(Layout({{QRect(0, 0, 40, 30), 1}, {QRect(40, 0, 40, 30), 2}}), {one, two}), QPoint(0, 0),
        100,
        {[&]() -> const std::vector<base::Canvas::Op>& { return ops; }, [&] { return face; }, nullptr,
         nullptr});
    // The rectangle is in the output's own pixels, so the second output is asked for 80 × 60.
    const QImage a = overlay.Shown(0, QRect(0, 0, 40, 30));
    const QImage b = overlay.Shown(1, QRect(0, 0, 80, 60));
    const QRgb black = qRgb(0, 0, 0), red = qRgb(255, 0, 0);
    // content is the colour drawn before blending, and picture gives the pixel beneath it. Both
    // images are held by reference and must outlive the table.
    struct Case {
        const char* what;
        const QImage& shown;
        const QImage& picture;
        QPoint at;
        QRgb content;
    };
    // The frame covers desktop rows 2 to 7. At scale 1 these are pixel rows 1 to 3, so row 3 is
    // the ring's bottom and row 4 is already outside; at scale 2 the ring's bottom is row 7
    // itself.
    const std::vector<Case> cases = {
        {"plain black over the scale-1 output", a, one, {5, 5}, black},
        {"plain black over the scale-2 output", b, two, {50, 40}, black},
        {"ring's corner, scale 1 (desktop 76,2)", a, one, {38, 1}, red},
        {"ring's top on scale 1", a, one, {39, 1}, red},
        {"inside on scale 1 (desktop 78,4)", a, one, {39, 2}, face.rgb()},
        {"ring's left on scale 1, bottom row", a, one, {38, 3}, red},
        {"below the ring on scale 1", a, one, {38, 4}, black},
        {"ring's top on scale 2 (desktop 80,2)", b, two, {0, 2}, red},
        {"ring's right on scale 2 (desktop 83,3)", b, two, {3, 3}, red},
        {"right of the ring on scale 2", b, two, {4, 3}, black},
        {"inside on scale 2", b, two, {1, 3}, face.rgb()},
        {"ring's bottom on scale 2 (desktop 81,7)", b, two, {1, 7}, red},
        {"below the ring on scale 2", b, two, {1, 8}, black},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown.pixel(c.at), Over(c.content, c.picture.pixel(c.at))) << c.what;

    // Left of the primary: the owner's client pixels count from the desktop's corner.
    const QImage left = Named(0, {80, 60}), primary = Named(1, {40, 30});
    ops[1].rect = QRect(76, 2, 8, 6);  // desktop -4..3 × 2..7
    platform::wayland::Overlay shifted(
        Frozen(Layout({{QRect(-40, 0, 40, 30), 2}, {QRect(0, 0, 40, 30), 1}}), {left, primary}),
        QPoint(-80, 0), 100,
        {[&]() -> const std::vector<base::Canvas::Op>& { return ops; }, [&] { return face; }, nullptr,
         nullptr});
    const QImage l = shifted.Shown(0, QRect(0, 0, 80, 60)), r = shifted.Shown(1, QRect(0, 0, 40, 30));
    // Desktop -4 is column 80 - 4 = 76 of the left picture. On the primary, desktop 2 and 3 share
    // column 1, so the ring's right side at 3 colours that whole column.
    const std::vector<Case> shiftedCases = {
        {"ring's corner left of the primary", l, left, {76, 2}, red},
        {"ring's bottom left of the primary", l, left, {79, 7}, red},
        {"inside left of the primary", l, left, {79, 3}, face.rgb()},
        {"ring's top on the primary", r, primary, {0, 1}, red},
        {"ring's right on the primary", r, primary, {1, 2}, red},
        {"inside on the primary", r, primary, {0, 2}, face.rgb()},
        {"right of the ring on the primary", r, primary, {2, 2}, black},
    };
    for (const Case& c : shiftedCases)
        EXPECT_EQ(c.shown.pixel(c.at), Over(c.content, c.picture.pixel(c.at))) << c.what;

    // Black at 100 over a colour c shows round(c × 155 / 255).
    EXPECT_EQ(qRed(a.pixel(30, 20)), (30 * 155 + 127) / 255);
    // Checks the helper itself against a plain number, without the overlay: black over white
    // leaves 255 × 155 / 255 = 155.
    EXPECT_EQ(qRed(Over(black, qRgb(255, 255, 255))), 155);
}
