/*
 * Drives the editor window through its own handlers, real Qt mouse events and the capture overlay,
 * then checks geometry, pixels, pen and dialog state. The fixture builds the windows and shows
 * Form1, Open hands Form2 a picture and shows it, and Stroke draws on it. Strokes are judged by
 * comparing the set of non-white pixels with an expected set, so those tests start from a white
 * picture. The windows are reached through global pointers, and the tests pump events after
 * showing or closing them, because activation, which resets the pen, has to be handled before the
 * state is read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>

#include "Recorder.h"
#include "StartupWindows.h"
#include "about/About.h"
#include "editor/ColorDialog.h"
#include "editor/edit.h"
#include "shell/Main.h"
#include "ui/Application.h"
#include "ui/Panel.h"
#include "ui/Screen.h"

using ui::MouseButton;

namespace {

const QColor Red(255, 0, 0);
const QColor White(255, 255, 255);

// For a zero width or height the size is kept as given while the image stays null, so Filled(0,
// 80) is a picture of size 0x80 without pixels.
Picture Filled(int w, int h, const QColor& c = White) {
    Picture p{QSize(w, h), QImage()};
    if (w > 0 && h > 0) {
        p.pixels = QImage(w, h, QImage::Format_RGB32);
        p.pixels.fill(c);
    }
    return p;
}

// The pixels of `image` that are not white.
std::set<std::pair<int, int>> Marked(const QImage& image) {
    // The comparison is with the fully opaque white that RGB32 pixels report, so the picture must
    // have a white background, or every background pixel counts as a mark.
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != White.rgb()) s.insert({x, y});
    return s;
}

// Rows of '#' and '.' from (x0, y0) on, as a set of pixels.
std::set<std::pair<int, int>> Pixels(int x0, int y0, const std::vector<std::string>& rows) {
    // Columns run right and rows run down, so Pixels(5, 20, {"#####"}) gives (5, 20) to (9, 20).
    // Any character other than '#' is a gap, which lets the drawings show rounded corners.
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < static_cast<int>(rows.size()); ++y)
        for (int x = 0; x < static_cast<int>(rows[y].size()); ++x)
            if (rows[y][x] == '#') s.insert({x0 + x, y0 + y});
    return s;
}

// The three windows as start-up makes them; the editor as a capture opens it.
struct Editor : ::testing::Test {
    // Declared before the windows, so it is constructed before them and destroyed after them;
    // TearDown reads its list of error boxes, which must be empty in every test of this fixture.
    Recorder rec;
    StartupWindows windows;

    void SetUp() override {
        // Form1 is visible before a test begins, so a test that finds it hidden after Open has
        // seen the editor's appearance hide it.
        ui::Application::Instance().Call([] { Form1->SetVisible(true); });
        ProcessEvents();
    }
    void TearDown() override { EXPECT_EQ(rec.boxes, std::vector<std::string>{}); }

    // What the capture does with its picture.
    void Open(Picture picture) {
        ui::Application::Instance().Call([&] {
            Form2->SetPicture(std::move(picture));
            Form2->SetAutoSize(true);
            Form2->Show();
        });
        ProcessEvents();
    }

    // A stroke through the handlers, as the picture reports the mouse.
    void Stroke(const std::vector<QPoint>& points, MouseButton b = MouseButton::mbLeft) {
        // Needs at least one point. The first is the press, the rest are moves, and the release
        // repeats the last one, so a single point is a plain click with no move between press and
        // release.
        Form2->Image1MouseDown(b, points[0].x(), points[0].y());
        for (std::size_t i = 1; i < points.size(); ++i)
            Form2->Image1MouseMove(points[i].x(), points[i].y());
        Form2->Image1MouseUp(b, points.back().x(), points.back().y());
    }
};

// Runs `answer` on the colour dialog once it is up, from inside its own loop.
void WhenDialogOpens(std::function<void(QColorDialog*)> answer) {
    // Must be called before the click that opens the dialog, since that click does not return
    // until the dialog closes. The zero timer then fires inside the dialog's loop. The callback is
    // copied into the timer because this function has returned by then, and it has to accept or
    // reject the dialog, or the test hangs.
    QTimer::singleShot(0, [answer] {
        auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr) << "no modal colour dialog";
        answer(d);
    });
}

}  // namespace

TEST_F(Editor, DesignedLayoutBeforeTheFirstCapture) {
    EXPECT_FALSE(Form2->Visible());
    EXPECT_EQ(Form2->windowTitle(), "Редактирование");
    EXPECT_EQ(Form2->font().family(), "Tahoma");
    EXPECT_EQ(Form2->font().pixelSize(), 11);
    EXPECT_EQ(Form2->Left(), 0);
    EXPECT_EQ(Form2->Top(), 0);
    // The designed client area, which applies until a picture is fitted;
    // FitsItsClientAreaToThePicture checks the tighter layout that replaces it.
    EXPECT_EQ(QSize(Form2->ClientWidth(), Form2->ClientHeight()), QSize(193, 191));
    EXPECT_EQ(Form2->TrackBar1->geometry(), QRect(2, 6, 89, 22));
    EXPECT_EQ(Form2->Panel1->geometry(), QRect(95, 8, 23, 22));
    EXPECT_EQ(Form2->Button1->geometry(), QRect(124, 8, 66, 22));
    EXPECT_EQ(Form2->Panel2->geometry(), QRect(10, 38, 167, 143));
    // The picture sits 7 pixels inside Panel2 on every side: 153 + 14 = 167 wide and 129 + 14 =
    // 143 high.
    EXPECT_EQ(Form2->Image1->geometry(), QRect(7, 7, 153, 129));
    EXPECT_EQ(Form2->Button1->text(), "Отправить");

    QSlider* t = Form2->TrackBar1;
    EXPECT_EQ(t->orientation(), Qt::Horizontal);
    // Minimum, maximum, value, single step, page step and tick interval are compared as one list,
    // so a failure prints all six together. The starting value 4 is also the pen width that
    // activation sets.
    EXPECT_EQ(std::vector<int>({t->minimum(), t->maximum(), t->value(), t->singleStep(), t->pageStep(),
                                t->tickInterval()}),
              std::vector<int>({1, 10, 4, 1, 2, 1}));
    EXPECT_EQ(t->tickPosition(), QSlider::TicksBelow);
    EXPECT_NE(t->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_EQ(Form2->Panel1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Form2->Panel2->Color(), White);
    EXPECT_EQ(Form2->Panel2->BevelSize(), 2);
    EXPECT_EQ(Form2->Panel1->BevelSize(), 2);
    EXPECT_EQ(t->nextInFocusChain(), Form2->Button1) << "tab order: track bar, then the button";
}

TEST_F(Editor, FitsItsClientAreaToThePicture) {
    struct Case {
        QSize picture;
        QSize image;  // Image1 keeps its size for a picture without pixels
        QSize client;
    } cases[] = {
        {{100, 60}, {100, 60}, {188, 111}},  // narrower than the tools: the button's edge rules
        {{400, 300}, {400, 300}, {427, 351}}, {{1, 1}, {1, 1}, {188, 52}},
        {{0, 80}, {1, 1}, {188, 52}},         {{90, 0}, {1, 1}, {188, 52}},
        {{161, 5}, {161, 5}, {188, 56}},      {{162, 5}, {162, 5}, {189, 56}},
    };
    // The order of the cases matters. The two pictures without pixels follow the 1x1 one, and
    // Image1 is expected to stay 1x1 because that is the size it had before them.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        Open(Filled(c.picture.width(), c.picture.height()));
        EXPECT_EQ(Form2->GetPicture().size, c.picture);
        EXPECT_EQ(Form2->TrackBar1->pos(), QPoint(0, 0));
        EXPECT_EQ(Form2->Panel1->pos(), QPoint(93, 2));
        EXPECT_EQ(Form2->Button1->pos(), QPoint(122, 2));
        EXPECT_EQ(Form2->Panel2->geometry(), QRect(QPoint(8, 32), c.image + QSize(14, 14)));
        EXPECT_EQ(Form2->Image1->geometry(), QRect(QPoint(7, 7), c.image));
        // The client area ends 5 pixels past Panel2, but is no narrower than the button's right
        // edge, 122 + 66 = 188. A picture 161 wide gives 8 + 175 + 5 = 188, so 162 is the first
        // width that widens the window, to 189. The height for 400x300 is 32 + 314 + 5 = 351.
        EXPECT_EQ(QSize(Form2->ClientWidth(), Form2->ClientHeight()), c.client);
        EXPECT_EQ(Form2->size(), c.client);
        Form2->Hide();
    }
}

TEST_F(Editor, ASecondCaptureReplacesThePictureAndItsMarks) {
    Open(Filled(30, 20));
    Stroke({{2, 2}, {20, 2}});
    EXPECT_FALSE(Marked(Form2->GetPicture().pixels).empty());
    Form2->Hide();
    Open(Filled(30, 20, QColor(0, 0, 255)));
    // (10, 2) lies on the line drawn over the first picture, so finding plain blue there shows
    // that the stroke was not carried over.
    EXPECT_EQ(Form2->GetPicture().pixels.pixel(10, 2), QColor(0, 0, 255).rgb());
    EXPECT_EQ(Form2->GetPicture().pixels.format(), QImage::Format_RGB32);
}

TEST_F(Editor, StrokesGoIntoThePicturesPixels) {
    // Both end points belong to a stroke, so width 1 from x = 6 to 16 marks 11 pixels. An even pen
    // reaches one pixel further left and up than right and down: width 4 along y = 12 covers rows
    // 10 to 13 and columns 4 to 17, with the four corner pixels left out.
    struct Case {
        const char* what;
        int width;
        std::vector<QPoint> points;
        std::set<std::pair<int, int>> expected;
    } cases[] = {
        {"width 1, horizontal", 1, {{6, 12}, {16, 12}}, Pixels(6, 12, {"###########"})},
        {"width 1, vertical", 1, {{3, 4}, {3, 8}}, Pixels(3, 4, {"#", "#", "#", "#", "#"})},
        {"width 4, horizontal with round ends",
         4,
         {{6, 12}, {16, 12}},
         Pixels(4, 10, {".############.", "##############", "##############", ".############."})},
        {"width 4, vertical with round ends",
         4,
         {{12, 6}, {12, 16}},
         Pixels(10, 4,
                {".##.", "####", "####", "####", "####", "####", "####", "####", "####", "####", "####",
                 "####", "####", ".##."})},
        {"a click leaves no mark", 4, {{10, 10}}, {}},
        {"a move back to the press point leaves none either", 4, {{10, 10}, {10, 10}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(Filled(40, 30));
        // Set after Open, because showing the editor can put the pen back to width 4, while moving
        // the track bar sets the pen's width.
        Form2->TrackBar1->setValue(c.width);
        Stroke(c.points);
        EXPECT_EQ(Marked(Form2->GetPicture().pixels), c.expected);
        Form2->Hide();
    }
}

TEST_F(Editor, WideStrokesJoinRoundAndUseOnlyThePenColour) {
    Open(Filled(60, 60));
    Form2->TrackBar1->setValue(10);
    Stroke({{10, 10}, {40, 10}, {40, 40}}, MouseButton::mbMiddle);
    const QImage& img = Form2->GetPicture().pixels;
    // Every marked pixel has to be exactly the pen's red; a blended shade from antialiasing at the
    // edges would fail here. The middle button is used to show that it draws as well.
    for (const auto& [x, y] : Marked(img)) ASSERT_EQ(img.pixel(x, y), Red.rgb()) << x << "," << y;
    // Round at the free end and at the join: the disk is in, the square's corner out.
    for (const QPoint& p : {QPoint(5, 10), QPoint(10, 6), QPoint(44, 10), QPoint(40, 44), QPoint(43, 7)})
        EXPECT_EQ(img.pixel(p), Red.rgb()) << p.x() << "," << p.y();
    // With width 10 the vertical leg at x = 40 covers columns 35 to 44, so (34, 20) is the first
    // pixel to its left and (45, 45) lies just past its end.
    for (const QPoint& p : {QPoint(5, 5), QPoint(45, 5), QPoint(45, 45), QPoint(34, 20)})
        EXPECT_EQ(img.pixel(p), White.rgb()) << p.x() << "," << p.y();
}

TEST_F(Editor, AStrokeThroughTheEdgeIsClippedAndResumesAlongTheLine) {
    Open(Filled(20, 20));
    Form2->TrackBar1->setValue(1);
    // Out on the right and back in lower down; the release outside ends it.
    Form2->Image1MouseDown(MouseButton::mbRight, 10, 5);
    // The point outside is kept as the start of the next segment and not clamped to the edge;
    // otherwise the way back would run at a different slope.
    Form2->Image1MouseMove(40, 5);
    Form2->Image1MouseMove(10, 15);
    Form2->Image1MouseUp(MouseButton::mbRight, 50, 50);
    EXPECT_FALSE(Form2->Drawing);
    const auto marked = Marked(Form2->GetPicture().pixels);
    for (int x = 10; x < 20; ++x) {
        EXPECT_TRUE(marked.count({x, 5})) << x;
        // The line from (40, 5) to (10, 15) falls one row for every three columns: at x = 19 it is
        // at 5 + 21 / 3 = 12, at x = 10 at 15. One row either way is accepted for rounding.
        const int y = 5 + (40 - x) / 3;  // on the line back from 40, 5
        EXPECT_TRUE(marked.count({x, y - 1}) || marked.count({x, y}) || marked.count({x, y + 1})) << x;
    }
    EXPECT_TRUE(marked.count({10, 15}));
    Form2->Image1MouseMove(2, 2);  // no button held any more
    EXPECT_EQ(Marked(Form2->GetPicture().pixels), marked);
}

TEST_F(Editor, ThePictureTurnsMouseEventsIntoStrokes) {
    Open(Filled(40, 30));
    Form2->TrackBar1->setValue(1);
    // Follows Qt's convention: `button` is the one that caused the event, so it is NoButton for a
    // move, and `held` is the state after the event, so a release no longer contains its own
    // button.
    const auto send = [](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), Form2->Image1->mapToGlobal(QPointF(at)), button, held,
                      Qt::NoModifier);
        QApplication::sendEvent(Form2->Image1, &e);
    };
    using E = QEvent;
    // A side button starts nothing; a move without a stroke draws nothing.
    send(E::MouseButtonPress, {2, 2}, Qt::BackButton, Qt::BackButton);
    EXPECT_FALSE(Form2->Drawing);
    send(E::MouseMove, {20, 2}, Qt::NoButton, Qt::BackButton);
    send(E::MouseButtonRelease, {20, 2}, Qt::BackButton, Qt::NoButton);
    EXPECT_TRUE(Marked(Form2->GetPicture().pixels).empty());

    send(E::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(Form2->Drawing);
    send(E::MouseMove, {15, 5}, Qt::NoButton, Qt::RightButton);
    send(E::MouseButtonRelease, {15, 5}, Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(Form2->Drawing);
    // A double click starts the stroke again at its point.
    send(E::MouseButtonPress, {5, 20}, Qt::LeftButton, Qt::LeftButton);
    send(E::MouseButtonRelease, {5, 20}, Qt::LeftButton, Qt::NoButton);
    // Qt delivers the second press of a double click as this event in place of MouseButtonPress,
    // so a widget that handled just the press would lose the stroke that follows.
    send(E::MouseButtonDblClick, {5, 20}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(Form2->Drawing);
    send(E::MouseMove, {9, 20}, Qt::NoButton, Qt::LeftButton);
    send(E::MouseButtonRelease, {9, 20}, Qt::LeftButton, Qt::NoButton);
    // The two strokes are x = 5 to 15 on row 5 and x = 5 to 9 on row 20; nothing from the side
    // button's drag along row 2 may be left.
    auto expected = Pixels(5, 5, {"###########"});
    expected.merge(Pixels(5, 20, {"#####"}));
    EXPECT_EQ(Marked(Form2->GetPicture().pixels), expected);
}

TEST_F(Editor, APictureWithoutPixelsTakesNoMarks) {
    for (QSize size : {QSize(0, 0), QSize(0, 40), QSize(40, 0)}) {
        Open(Filled(size.width(), size.height()));
        // The points would cross a normal picture, so this checks that drawing copes with a null
        // image and does not create one; the size, such as 0x40, also has to survive.
        Stroke({{0, 0}, {30, 30}, {0, 30}});
        EXPECT_EQ(Form2->GetPicture().size, size);
        EXPECT_TRUE(Form2->GetPicture().pixels.isNull());
        Form2->Hide();
    }
}

TEST_F(Editor, ActivationResetsThePenButKeepsTheTrackBarAndTheMarks) {
    Open(Filled(40, 30));
    EXPECT_FALSE(Form1->start1->Enabled());
    EXPECT_FALSE(Form1->Visible());
    EXPECT_EQ(Form2->Image1->Pen.Color, Red);
    EXPECT_EQ(Form2->Image1->Pen.Width, 4);
    EXPECT_EQ(Form2->Panel1->Color(), Red);

    Form2->TrackBar1->setValue(7);
    EXPECT_EQ(Form2->Image1->Pen.Width, 7);
    // There is no matching release, so the stroke is still open when the About box takes the
    // activation; the check on Drawing below depends on that.
    Form2->Image1MouseDown(MouseButton::mbLeft, 2, 2);
    Form2->Image1MouseMove(20, 2);
    const auto marks = Marked(Form2->GetPicture().pixels);
    // Pen and swatch are moved away from red so that the reset on activation can be seen in both.
    Form2->Image1->Pen.Color = QColor(0, 0, 255);
    Form2->Panel1->SetColor(QColor(0, 0, 255));

    // The About box takes the focus; hiding it passes the activation back.
    AboutBox->Show();
    EXPECT_EQ(ui::Application::Instance().LastFocused(), AboutBox);
    AboutBox->Hide();
    ProcessEvents();
    EXPECT_EQ(ui::Application::Instance().LastFocused(), Form2);
    EXPECT_FALSE(Form2->Drawing) << "a stroke in progress ends";
    EXPECT_EQ(Form2->Image1->Pen.Color, Red);
    EXPECT_EQ(Form2->Panel1->Color(), Red);
    EXPECT_EQ(Form2->Image1->Pen.Width, 4);
    EXPECT_EQ(Form2->TrackBar1->value(), 7);
    EXPECT_EQ(Marked(Form2->GetPicture().pixels), marks);

    // The next notification of the track bar sets the pen again, also when it
    // leaves the position where it was.
    Form2->TrackBar1->triggerAction(QAbstractSlider::SliderNoAction);
    EXPECT_EQ(Form2->Image1->Pen.Width, 7);
    Form2->TrackBar1->setValue(10);
    // The pen is set apart from the track bar by hand. A step up at the maximum leaves the value
    // at 10 but still notifies, so the pen returns to 10; the page step of 2 then takes both to 8.
    Form2->Image1->Pen.Width = 4;
    Form2->TrackBar1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Form2->Image1->Pen.Width, 10);
    Form2->TrackBar1->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(Form2->Image1->Pen.Width, 8);
}

TEST_F(Editor, EachCaptureThroughTheOverlayActivatesTheEditorAgain) {
    const auto select = [](int x1, int y1, int x2, int y2) {
        ui::Application::Instance().Call([&] {
            Form1->start1Click();
            Form1->startClip(MouseButton::mbLeft, x1, y1);
            Form1->endClip(MouseButton::mbLeft, x2, y2);
        });
        ProcessEvents();
    };
    // Dragged from the lower right to the upper left, so the corners must be put in order: 50 - 10
    // by 40 - 10 gives 40x30.
    select(50, 40, 10, 10);
    ASSERT_TRUE(Form2->Visible());
    EXPECT_EQ(Form2->GetPicture().size, QSize(40, 30));
    Form2->TrackBar1->setValue(7);
    Stroke({{1, 1}, {30, 1}});
    Form2->Image1->Pen.Color = QColor(0, 0, 255);
    Form2->Close();
    // The close has to be worked through before the next capture, since start1 is enabled again by
    // then and the second selection starts from it.
    ProcessEvents();
    ASSERT_TRUE(Form1->start1->Enabled());

    select(5, 5, 25, 20);
    ASSERT_TRUE(Form2->Visible());
    EXPECT_EQ(Form2->GetPicture().size, QSize(20, 15));
    EXPECT_EQ(Form2->GetPicture().pixels.pixel(1, 1), Form2->GetPicture().pixels.pixel(1, 3))
        << "the marks went with the old picture";
    // The track bar still shows 7 while the pen is back at 4: the new activation resets the pen
    // and leaves the slider alone, so the two differ until the slider's next notification.
    EXPECT_EQ(Form2->TrackBar1->value(), 7);
    EXPECT_EQ(Form2->Image1->Pen.Width, 4);
    EXPECT_EQ(Form2->Image1->Pen.Color, Red);
    EXPECT_FALSE(Form1->start1->Enabled());
    EXPECT_FALSE(Form1->Visible());
}

TEST_F(Editor, BringingTheEditorBackWithoutAnotherProgramWindowKeepsThePen) {
    Open(Filled(40, 30));
    // Green and 9 differ from the red and 4 that an activation sets, so a reset would show. None
    // comes, because LastFocused still names Form2 and hiding and showing it passes the focus to
    // no other window of the program.
    Form2->Image1->Pen.Color = QColor(0, 128, 0);
    Form2->Image1->Pen.Width = 9;
    Form2->BringToFront();  // the record still names the editor
    Form2->Hide();
    Form2->Show();
    ProcessEvents();
    EXPECT_EQ(Form2->Image1->Pen.Color, QColor(0, 128, 0));
    EXPECT_EQ(Form2->Image1->Pen.Width, 9);
}

TEST_F(Editor, ClosingShowsTheMainWindowAndHidesTheEditorWithPictureAndPen) {
    Open(Filled(40, 30));
    Stroke({{1, 1}, {30, 1}});
    Form2->Image1->Pen.Width = 6;
    // QImage shares its data until one side changes, and == compares the pixels, so this also
    // holds if the editor hands back a different image object with equal content.
    const QImage before = Form2->GetPicture().pixels;
    Form2->Close();
    ProcessEvents();
    EXPECT_FALSE(Form2->Visible());
    EXPECT_FALSE(Form1->Visible()) << "shown, then hidden by its own activation";
    EXPECT_TRUE(Form1->start1->Enabled());
    EXPECT_EQ(Form2->GetPicture().pixels, before);
    EXPECT_EQ(Form2->Image1->Pen.Width, 6);
}

TEST_F(Editor, AnIdleProgramKeepsTheHiddenEditorsPicturePackedWithItsMarks) {
    // Varied pixels, as a screen's are, with a stroke on them.
    Picture picture{QSize(300, 200), QImage(300, 200, QImage::Format_RGB32)};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) picture.pixels.setPixel(x, y, qRgb(x % 256, y, (x * y) % 251));
    Open(picture);
    Stroke({{5, 5}, {250, 150}});
    // A deep copy, so the reference neither shares nor keeps alive the memory that packing is
    // meant to release.
    const QImage before = Form2->GetPicture().pixels.copy();
    Form2->Close();
    ProcessEvents();
    // A cache key identifies one image's data. A different key after packing, together with equal
    // pixels, shows that the image was rebuilt and not simply kept.
    const qint64 used = Form2->GetPicture().pixels.cacheKey();
    ui::Application::Instance().GiveBackIdleMemory();
    // Packed: the picture's memory went; read, drawn on or exported, it is all there.
    EXPECT_EQ(Form2->Image1->GetPicture().size, QSize(300, 200));
    EXPECT_NE(Form2->GetPicture().pixels.cacheKey(), used);
    EXPECT_EQ(Form2->GetPicture().pixels, before);
    // Packs again so that the first access is a drawing call: LineTo has to restore the pixels
    // before it draws. (15, 190) lies on the new line and (100, 100) away from it, so both the
    // stroke and the old content are checked.
    Form2->Image1->Pack();
    Form2->Image1->Pen.Color = Red;
    Form2->Image1->MoveTo(10, 190);
    Form2->Image1->LineTo(20, 190);
    EXPECT_EQ(Form2->GetPicture().pixels.pixel(15, 190), Red.rgb());
    EXPECT_EQ(Form2->GetPicture().pixels.pixel(100, 100), before.pixel(100, 100));
}

TEST_F(Editor, ColourDialogConfirmsOrCancelsAndKeepsCustomColoursOnlyAfterOk) {
    Open(Filled(40, 30));
    struct Step {
        const char* what;
        bool ok;
        QColor choose;
        QColor custom0;      // put into slot 0 while the dialog is open
        QColor opensWith;    // the dialog's colour when it opens
        QColor slot0AtOpen;  // slot 0 when it opens
        QColor pen;          // pen and swatch afterwards
    } steps[] = {
        {"first opening: black, empty slots", true, QColor(0, 0, 200), QColor(10, 20, 30), Qt::black, White,
         QColor(0, 0, 200)},
        {"then the colour last confirmed", false, QColor(0, 255, 0), QColor(90, 90, 90), QColor(0, 0, 200),
         QColor(10, 20, 30), QColor(0, 0, 200)},
        {"a cancelled dialog dropped its slot change", true, QColor(7, 8, 9), QColor(10, 20, 30),
         QColor(0, 0, 200), QColor(10, 20, 30), QColor(7, 8, 9)},
    };
    // The steps build on each other: a confirmed colour and slot are what the next dialog opens
    // with, and the cancelled second step must leave the first step's values for the third. The
    // first dialog opens black although the pen is red, so its colour does not come from the pen.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        QColor opened, slot0;
        WhenDialogOpens([&](QColorDialog* d) {
            // Colour and slot are read before anything is changed. Qt keeps custom colours in
            // static storage, so a slot set here outlasts a cancelled dialog unless the program
            // puts it back.
            opened = d->currentColor();
            slot0 = QColorDialog::customColor(0);
            d->setCurrentColor(s.choose);
            QColorDialog::setCustomColor(0, s.custom0);
            if (s.ok)
                d->accept();
            else
                d->reject();
        });
        // Returns after the callback has closed the dialog, so `opened` and `slot0` are filled by
        // the time they are checked.
        Form2->Panel1Click();
        EXPECT_EQ(opened, s.opensWith);
        EXPECT_EQ(slot0, s.slot0AtOpen);
        EXPECT_EQ(Form2->Image1->Pen.Color, s.pen);
        EXPECT_EQ(Form2->Panel1->Color(), s.pen);
    }
    ProcessEvents();
    EXPECT_EQ(Form2->Image1->Pen.Color, QColor(7, 8, 9)) << "focus back from the dialog activates nothing";
    EXPECT_EQ(ui::Application::Instance().LastFocused(), Form2);
}

TEST_F(Editor, ColourDialogOpensOnTheEditorsMonitor) {
    struct Case {
        QRect monitor;
        QSize outer;
        QPoint at;
    } cases[] = {
        {{0, 0, 1280, 800}, {500, 400}, {390, 133}},
        {{-1280, 100, 1280, 1024}, {501, 401}, {-891, 307}},
        {{1920, 0, 1024, 768}, {1100, 800}, {1882, -10}},  // larger than the monitor
    };
    // The dialog is centred across and a third of the spare height down: (1280 - 500) / 2 = 390
    // and (800 - 400) / 3 = 133, plus the monitor's origin. A dialog larger than the monitor is
    // not clamped: 1920 + (1024 - 1100) / 2 = 1882, and -32 / 3 truncates to -10.
    for (const Case& c : cases) EXPECT_EQ(TColorDialog::Place(c.monitor, c.outer), c.at);

    Open(Filled(40, 30));
    QPoint at, expected;
    WhenDialogOpens([&](QColorDialog* d) {
        at = d->frameGeometry().topLeft();
        const QRect editor(Form2->Left(), Form2->Top(), Form2->Width(), Form2->Height());
        // The expected place is worked out while the dialog is up, because its size including the
        // frame is known just then.
        expected = TColorDialog::Place(ui::MostOverlapped(ui::Monitors(), editor).geometry,
                                       d->frameGeometry().size());
        d->reject();
    });
    Form2->Panel1Click();
    EXPECT_EQ(at, expected);
}
