/*
 * Drives the main window, editor and about box through their public handlers, without real mouse
 * or tray input. The fixture builds the windows and lets the main window hide itself; a test then
 * starts a selection with start1Click, feeds it a press, moves and a release, and calls
 * Timer1Timer by hand where a tick is needed. The windows are reached through the globals Form1,
 * Form2 and AboutBox, and the application's last focused window and base::BusyNow are shared state
 * too. Tests that need the event loop itself run exec with a time limit.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "Recorder.h"
#include "StartupWindows.h"
#include "about/About.h"
#include "base/Busy.h"
#include "capture/CaptureArea.h"
#include "editor/edit.h"
#include "shell/Main.h"
#include "shell/TrayIcon.h"
#include "ui/Application.h"
#include "ui/Screen.h"

using ui::MouseButton;

namespace {

// The three windows as start-up makes them.
struct MainWindow : ::testing::Test {
    // Declared before the windows, so it is built first and destroyed last: boxes raised while the
    // windows come or go are still within its lifetime.
    Recorder rec;
    StartupWindows windows;

    void SetUp() override {
        // The loop's first step: the main window is made visible, then hides itself.
        ui::Application::Instance().Call([] { Form1->SetVisible(true); });
        // Showing the window only posts the message that hides it, so the events must be handled
        // before a test sees the hidden state.
        ProcessEvents();
    }

    // What the last capture left in the editor, if it opened.
    std::optional<QSize> Captured() const {
        // An editor that is not visible means no capture; this keeps "nothing grabbed" apart from
        // a grab of size zero.
        if (!Form2->Visible()) return std::nullopt;
        return Form2->GetPicture().size;
    }

    std::vector<std::string> MenuStates() const {
        std::vector<std::string> s;
        for (ui::MenuItem* item : {Form1->start1, Form1->Send, Form1->GetLink, Form1->N1, Form1->Exit})
            s.push_back(item->Caption().toStdString() + (item->Enabled() ? " on" : " off"));
        return s;
    }
};

}  // namespace

TEST_F(MainWindow, StartsWithTheMenuAndHidesItselfAfterThePostedMessage) {
    EXPECT_FALSE(Form1->Visible());
    EXPECT_EQ(MenuStates(),
              (std::vector<std::string>{"Выделить область on", "Послать на сервер off",
                                        "Скопировать ссылку off", "О программе on", "Выход on"}));
    EXPECT_EQ(Form1->windowTitle(), "Tarnpixel(tarnpixel.org)");
    EXPECT_EQ(Form1->Left(), 0);
    EXPECT_EQ(Form1->Top(), 0);
    EXPECT_EQ(Form1->ClientWidth(), 246);
    EXPECT_EQ(Form1->ClientHeight(), 122);
    EXPECT_EQ(Form1->AlphaBlendValue(), 255);
    EXPECT_EQ(ui::Application::Instance().LastFocused(), Form1);
}

TEST_F(MainWindow, ClosingItOnlyHidesItUntilExit) {
    // Showing and hiding the editor makes another window the last one focused, which is what lets
    // the main window hide itself again below.
    Form2->Show();
    Form2->Hide();
    Form1->Show();  // as the editor's closing does
    ProcessEvents();
    EXPECT_FALSE(Form1->Visible()) << "shown after another window had the focus: hides again";
    Form1->Close();
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(Form1->Exiting);

    auto& app = ui::Application::Instance();
    // Queued before exec, so the click comes from inside the running loop, where Exit can end it.
    QTimer::singleShot(0, [] { Form1->Exit->Click(); });
    QTimer bound;
    bound.setSingleShot(true);
    // Exit code 7 marks a loop that ran into the time limit; a proper exit gives 0, so the two
    // can't be confused.
    QObject::connect(&bound, &QTimer::timeout, [&] { app.exit(7); });
    bound.start(5000);
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(Form1->Exiting);
}

TEST_F(MainWindow, ACloseRequestOnTheVisibleMainWindowOnlyHidesIt) {
    auto& app = ui::Application::Instance();
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const std::vector<Case> cases = {
        {"the overlay", [] { Form1->start1Click(); }},
        {"shown for a moment",
         [] {
             Form2->Show();
             Form1->Show();  // as the editor's closing does; hides itself after the posted message
         }},
    };
    for (const Case& k : cases) {
        bool shown = false, wentOn = false;
        // The lambdas hold references to locals of this round, which is sound because exec returns
        // before the round ends.
        QTimer::singleShot(0, [&] {
            k.show();
            shown = Form1->Visible();
            // The close box or Alt+F4, as the window manager asks.
            QCloseEvent request;
            // sendEvent delivers the request at once, so the window has dealt with it before the
            // next timer is queued.
            QCoreApplication::sendEvent(Form1, &request);
            // Posted after the request: handled only if the loop goes on.
            QTimer::singleShot(0, [&] {
                wentOn = true;
                // Code 5 is reached only if the close request did not end the loop: 7 is the time
                // limit and 0 an ordinary quit.
                app.exit(5);
            });
        });
        QTimer bound;  // ends a loop that failed to end, not a measurement
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&] { app.exit(7); });
        bound.start(5000);
        EXPECT_EQ(app.exec(), 5) << k.name;
        EXPECT_TRUE(shown) << k.name;
        EXPECT_TRUE(wentOn) << k.name;
        EXPECT_FALSE(Form1->Visible()) << k.name;
        EXPECT_FALSE(Form1->Exiting) << k.name;
        ProcessEvents();
        // The second case leaves the editor open, so it is hidden before anything else runs.
        Form2->Hide();
    }
}

TEST_F(MainWindow, ASelectionGrabsFromPressToReleaseAndRestoresTheMainWindow) {
    // Taken before the overlay spreads over the desktop; these are the bounds the release has to
    // put back.
    const QRect before(Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height());
    Form1->start1Click();
    ProcessEvents();
    const QRect desktop = ui::VirtualDesktop();
    ASSERT_TRUE(Form1->Visible()) << "the overlay stays up";
    EXPECT_TRUE(Form1->Selecting);
    EXPECT_EQ(Form1->GetBorderStyle(), ui::BorderStyle::bsNone);
    EXPECT_EQ(Form1->AlphaBlendValue(), 100);
    EXPECT_EQ(Form1->GetCursor(), ui::Cursor::crCross);
    EXPECT_EQ(QRect(Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height()), desktop);
    EXPECT_EQ(QRect(Form1->SavedLeft, Form1->SavedTop, Form1->SavedWidth, Form1->SavedHeight), before);
    // An invalid pen colour stands for a fill without an outline. The rectangle starts at 0, 0
    // because canvas coordinates are relative to the window, even when the desktop starts at
    // negative ones.
    const base::Canvas::Op black{QRect(0, 0, desktop.width(), desktop.height()), QColor(), Qt::black};
    EXPECT_EQ(Form1->GetCanvas().Ops(), std::vector<base::Canvas::Op>{black});

    Form1->FormMouseMove(50, 60);  // recorded before any press
    Form1->Timer1Timer();
    EXPECT_EQ(Form1->GetCanvas().Ops().size(), 1u) << "plain black before the first press";
    // The press sets only the start corner, and the other corner is still the move recorded
    // earlier. The frame therefore spans 50, 60 to 300, 200, which is 250 by 140. Any button
    // starts a drag, and the timer does the drawing.
    Form1->startClip(MouseButton::mbRight, 300, 200);
    EXPECT_TRUE(Form1->Dragging);
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->Timer1->Interval(), 1);
    Form1->Timer1Timer();
    ASSERT_EQ(Form1->GetCanvas().Ops().size(), 2u);
    EXPECT_EQ(Form1->GetCanvas().Ops()[1].rect, QRect(50, 60, 250, 140));
    EXPECT_EQ(Form1->GetCanvas().Ops()[1].pen, QColor(Qt::red));
    EXPECT_EQ(Form1->GetCanvas().Ops()[1].brush, Form1->Color());

    Form1->startClip(MouseButton::mbMiddle, 10, 20);  // a second button moves the start corner
    Form1->FormMouseMove(40, 30);
    // The grab uses the release position, not the last move: from 10, 20 to 40, 31 gives 30 by 11,
    // where the move to 40, 30 would have given a height of 10.
    Form1->endClip(MouseButton::mbLeft, 40, 31);
    EXPECT_EQ(Captured(), QSize(30, 11));
    EXPECT_EQ(ui::Application::Instance().LastFocused(), Form2);
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(Form1->Selecting);
    EXPECT_FALSE(Form1->Dragging);
    EXPECT_EQ(Form1->GetBorderStyle(), ui::BorderStyle::bsDialog);
    EXPECT_EQ(Form1->AlphaBlendValue(), 255);
    EXPECT_EQ(Form1->GetCursor(), ui::Cursor::crDefault);
    EXPECT_EQ(QRect(Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height()), before);
    // The client size is checked apart from the outer bounds, because the border style changes on
    // the way into and out of the overlay.
    EXPECT_EQ(Form1->ClientWidth(), 246);

    // The timer stops at its next tick, so an idle program does not wake up.
    Form1->Timer1Timer();
    EXPECT_FALSE(Form1->Timer1->Enabled());
}

// A tick draws when the frame has changed and otherwise switches the timer off; a move or a press
// switches it on again. The steps share one selection, so their order matters.
TEST_F(MainWindow, TicksSleepWhileTheMouseRestsAndFollowItWhenItMoves) {
    Form1->start1Click();
    Form1->startClip(MouseButton::mbLeft, 10, 10);
    Form1->FormMouseMove(50, 40);
    // The frame is the last operation on the canvas, on top of the black ground.
    auto frame = [] { return Form1->GetCanvas().Ops().back().rect; };
    struct Step {
        const char* what;
        std::function<void()> action;
        bool ticking;
        QRect frame;
    };
    // A move alone leaves the drawn frame as it was. After the move to 60, 45 it still measures 40
    // by 30, and only the next tick makes it 50 by 35. The second press moves the start to 20, 15,
    // so its tick draws 40 by 30 again.
    const std::vector<Step> steps = {
        {"first tick", [] { Form1->Timer1Timer(); }, true, QRect(10, 10, 40, 30)},
        {"a tick with nothing new", [] { Form1->Timer1Timer(); }, false, QRect(10, 10, 40, 30)},
        {"a move", [] { Form1->FormMouseMove(60, 45); }, true, QRect(10, 10, 40, 30)},
        {"the tick after it", [] { Form1->Timer1Timer(); }, true, QRect(10, 10, 50, 35)},
        {"resting again", [] { Form1->Timer1Timer(); }, false, QRect(10, 10, 50, 35)},
        {"a second button", [] { Form1->startClip(MouseButton::mbRight, 20, 15); }, true,
         QRect(10, 10, 50, 35)},
        {"its tick", [] { Form1->Timer1Timer(); }, true, QRect(20, 15, 40, 30)},
    };
    for (const Step& s : steps) {
        s.action();
        EXPECT_EQ(Form1->Timer1->Enabled(), s.ticking) << s.what;
        EXPECT_EQ(frame(), s.frame) << s.what;
    }
}

// Press and move do nothing while no selection runs. The release still stores its position in EndX
// and EndY but grabs nothing.
TEST_F(MainWindow, MouseOutsideASelectionOnlyRecordsTheRelease) {
    Form1->startClip(MouseButton::mbLeft, 5, 6);
    Form1->FormMouseMove(7, 8);
    Form1->endClip(MouseButton::mbLeft, 9, 10);
    EXPECT_FALSE(Form1->Dragging);
    EXPECT_EQ(std::make_tuple(Form1->StartX, Form1->CurX, Form1->EndX, Form1->EndY),
              std::make_tuple(0, 0, 9, 10));
    EXPECT_EQ(Captured(), std::nullopt);
}

TEST_F(MainWindow, AReleaseWithoutAPressGrabsFromTheTopLeftCorner) {
    Form1->start1Click();
    // With no press the start corner is still the 0, 0 set when the overlay was shown, so the
    // release position is itself the size.
    Form1->endClip(MouseButton::mbLeft, 120, 80);
    EXPECT_EQ(Captured(), QSize(120, 80));
}

TEST_F(MainWindow, StartingAgainDuringASelectionKeepsTheDesktopAsTheWindowBounds) {
    Form1->start1Click();
    Form1->startClip(MouseButton::mbLeft, 5, 5);
    // This start comes while the window already covers the desktop, so the bounds the release puts
    // back are the desktop's and not those of the small window.
    Form1->start1Click();
    EXPECT_FALSE(Form1->Dragging) << "the show handler reset the selection";
    EXPECT_TRUE(Form1->Selecting);
    Form1->endClip(MouseButton::mbLeft, 9, 9);
    EXPECT_EQ(QRect(Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height()), ui::VirtualDesktop());
}

// Selecting stays set although the overlay has hidden itself, so being busy has to depend on the
// overlay being visible as well.
TEST_F(MainWindow, TheOverlayHidesAgainWhenTheAboutBoxHadTheFocus) {
    Form1->N1->Click();
    EXPECT_TRUE(AboutBox->Visible());
    Form1->start1Click();
    ProcessEvents();
    EXPECT_FALSE(Form1->Visible());
    EXPECT_TRUE(Form1->Selecting);
    EXPECT_EQ(base::BusyNow(), base::Busy::No) << "no overlay up to keep a request out";
}

TEST_F(MainWindow, SelectAreaIsRefusedWhileTheOverlayIsUpOrABoxIsOpen) {
    // The action is what the tray menu draws. It can be greyed while the item's own Enabled()
    // keeps the value the program gave it.
    QAction* drawn = Form1->start1->Action();
    struct Case {
        const char* what;
        std::function<void()> busy;  // made busy, and left so until `free`
        std::function<void()> free;
        base::Busy busyWith;
    };
    // Holds the busy mark for as long as it has a value: emplace sets the mark and reset takes it
    // away. When the overlay is up as well, the error box is the one reported.
    std::optional<base::BusyWith> box;
    const Case cases[] = {
        {"the overlay up", [] { Form1->start1Click(); }, [] { Form1->endClip(MouseButton::mbLeft, 0, 0); },
         base::Busy::Selecting},
        {"an error box", [&] { box.emplace(base::Busy::ErrorBox); }, [&] { box.reset(); },
         base::Busy::ErrorBox},
        {"an error box over the overlay",
         [&] {
             Form1->start1Click();
             box.emplace(base::Busy::ErrorBox);
         },
         [&] {
             box.reset();
             Form1->endClip(MouseButton::mbLeft, 0, 0);
         },
         base::Busy::ErrorBox},
    };
    for (const Case& c : cases) {
        // As the editor's closing does: the item enabled, the main window the last focused.
        Form2->Hide();
        Form1->Show();
        ProcessEvents();
        c.busy();
        EXPECT_EQ(base::BusyNow(), c.busyWith) << c.what;
        EXPECT_TRUE(Form1->start1->Enabled()) << c.what << ": as the program set it";
        EXPECT_FALSE(drawn->isEnabled()) << c.what << ": drawn greyed";
        const bool overlay = Form1->Visible();
        // Only a running selection records the move, so CurX becomes 5 with the overlay up and is
        // 0 without it.
        Form1->FormMouseMove(5, 6);  // a restart of the selection would reset it
        Form1->start1->Click();
        drawn->trigger();  // chosen in the menu all the same, as a host may let it be
        ProcessEvents();
        EXPECT_EQ(Form1->Visible(), overlay) << c.what;
        EXPECT_EQ(Form1->CurX, overlay ? 5 : 0) << c.what << ": the selection under way untouched";
        c.free();
        ProcessEvents();
        EXPECT_EQ(base::BusyNow(), base::Busy::No) << c.what;
        EXPECT_EQ(drawn->isEnabled(), Form1->start1->Enabled()) << c.what << ": drawn as set again";
    }
}

TEST_F(MainWindow, AFailedUploadLeavesTheLinkEmpty) {
    // Set beforehand so that the empty link at the end shows the upload cleared it before failing.
    Form1->Link = "http://earlier/link";
    const std::string path = "/nonexistent-dir//tarnpixel.jpg";
    try {
        UploadImage(path);
        FAIL() << "a missing file uploaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". No such file or directory");
    }
    EXPECT_EQ(Form1->Link, "");
}

TEST_F(MainWindow, AFailedGrabIsShownAndLeavesTheHiddenOverlayAsItWas) {
    Form1->start1Click();
    Form1->startClip(MouseButton::mbLeft, -2147483647, -2147483647);  // a picture beyond memory
    // Call catches the failure and shows it, as it would for a handler run from the event loop, so
    // the test goes on.
    ui::Application::Instance().Call([] { Form1->endClip(MouseButton::mbLeft, 2147483647, 2147483647); });
    EXPECT_EQ(Captured(), std::nullopt);
    EXPECT_EQ(rec.boxes, std::vector<std::string>{"ui_tests|Out of system resources."});
    // The window is hidden before the grab and its state is reset only after it. A grab that
    // throws therefore leaves Selecting, Dragging, the border and the blend value as they were
    // during the selection.
    EXPECT_FALSE(Form1->Visible());
    EXPECT_TRUE(Form1->Selecting);
    EXPECT_TRUE(Form1->Dragging);
    EXPECT_EQ(Form1->GetBorderStyle(), ui::BorderStyle::bsNone);
    EXPECT_EQ(Form1->AlphaBlendValue(), 100);
    EXPECT_EQ(base::BusyNow(), base::Busy::No) << "the overlay is gone";

    // Ticks on the hidden overlay could show nothing: the timer stops until the next press.
    Form1->Timer1Timer();
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_TRUE(Form1->Dragging);
    Form1->start1Click();
    Form1->startClip(MouseButton::mbLeft, 7, 7);
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->Timer1->Interval(), 1);
}

// Uses no fixture, since the fixture's own windows would already occupy the globals.
TEST(WindowGlobals, AreEmptiedWhenTheirWindowsGoAlsoWhenTheConstructionFails) {
    {
        TForm1 form1;
        TAboutBox about;
        TForm2 form2;
        EXPECT_EQ(Form1, &form1);
        EXPECT_EQ(AboutBox, &about);
        EXPECT_EQ(Form2, &form2);
    }
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(AboutBox, nullptr);
    EXPECT_EQ(Form2, nullptr);
    // Without a tray host building the main window fails.
    auto& app = ui::Application::Instance();
    // The previous check is kept and put back, because the application object is shared with the
    // tests that follow.
    const auto host = std::exchange(app.TrayHostAvailable, [] { return false; });
    EXPECT_THROW(TForm1(), std::exception);
    app.TrayHostAvailable = host;
    // An object whose constructor throws does not get its destructor run, so the global has to be
    // emptied on that path too.
    EXPECT_EQ(Form1, nullptr);
}
