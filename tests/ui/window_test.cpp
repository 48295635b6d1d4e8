#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QCloseEvent>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "Recorder.h"
#include "ui/Application.h"
#include "ui/MenuItem.h"

using ui::CloseAction;
using ui::Window;
using Log = std::vector<std::string>;

namespace {

// Three fresh windows per test, so the record of the last focused one starts
// with none of them.
struct WindowRules : ::testing::Test {
    Recorder rec;
    std::unique_ptr<Window> a = std::make_unique<Window>(), b = std::make_unique<Window>(),
                            c = std::make_unique<Window>();
    void SetUp() override {
        rec.Watch(*a, "a");
        rec.Watch(*b, "b");
        rec.Watch(*c, "c");
    }
};

}  // namespace

TEST_F(WindowRules, ShowRunsTheShowHandlerBeforeDrawingAndOnlyFromHidden) {
    a->Show();
    a->Show();
    a->SetVisible(true);
    EXPECT_EQ(rec.Take(), (Log{"a.show", "a.activate"}));
    EXPECT_TRUE(a->Visible());
    EXPECT_TRUE(a->isVisible());
}

TEST_F(WindowRules, ActivationRuleFollowsTheRecordOfTheLastFocusedWindow) {
    struct Step {
        std::string what;
        Log expected;
    };
    // Hiding leaves the record alone; only focus entering a window other than the
    // recorded one runs its activation handler.
    const std::vector<Step> steps = {
        {"show a", {"a.show", "a.activate"}},
        {"hide a", {}},
        {"show a", {"a.show"}},
        {"show b", {"b.show", "b.activate"}},
        {"front b", {}},
        {"hide b", {"a.activate"}},  // activation passes on to a
        {"front a", {}},
        {"hide a", {}},
        {"show b", {"b.show", "b.activate"}},
        {"show c", {"c.show", "c.activate"}},
        {"front b", {"b.activate"}},
        {"hide b", {"c.activate"}},
        {"hide c", {}},
        {"show a", {"a.show", "a.activate"}},
    };
    std::map<char, Window*> w{{'a', a.get()}, {'b', b.get()}, {'c', c.get()}};
    for (const Step& s : steps) {
        Window* target = w[s.what.back()];
        if (s.what.starts_with("show")) target->Show();
        if (s.what.starts_with("hide")) target->Hide();
        if (s.what.starts_with("front")) target->BringToFront();
        EXPECT_EQ(rec.Take(), s.expected) << s.what;
    }
}

TEST_F(WindowRules, HidingTheActiveWindowPassesActivationToTheFrontmostVisibleOne) {
    a->Show();
    b->Show();
    c->Show();
    b->BringToFront();
    rec.Take();
    b->Hide();  // c was in front of a
    EXPECT_EQ(rec.Take(), Log{"c.activate"});
    EXPECT_EQ(ui::Application::Instance().ActiveWindow(), c.get());
    a->Hide();  // not the active window: nothing passes
    EXPECT_EQ(rec.Take(), Log{});
    c->Hide();
    EXPECT_EQ(ui::Application::Instance().ActiveWindow(), nullptr);
    EXPECT_EQ(ui::Application::Instance().LastFocused(), c.get());
}

TEST_F(WindowRules, AWindowPutUpFromOutsideShowsWithoutActivationAndOneNotPutUpLeavesTheRecord) {
    ui::Application& app = ui::Application::Instance();
    b->Show();  // b had the focus last, as the About box before a selection
    rec.Take();
    a->ShowFromOutside([&] { a->Show(); });
    EXPECT_EQ(rec.Take(), Log{"a.show"});
    EXPECT_EQ(app.LastFocused(), a.get());
    a->Hide();
    EXPECT_EQ(rec.Take(), Log{"b.activate"});

    // The screen could not be read: not shown after all, and the record is b's still.
    EXPECT_THROW(c->ShowFromOutside([] { throw std::runtime_error("no picture"); }), std::runtime_error);
    EXPECT_EQ(app.LastFocused(), b.get());
    c->Show();
    EXPECT_EQ(rec.Take(), (Log{"c.show", "c.activate"}));
}

TEST_F(WindowRules, VisibilityCannotChangeWhileItIsBeingChanged) {
    const std::string refusal = "Cannot change Visible in OnShow or OnHide";
    a->OnShow = [&] { a->SetVisible(false); };
    try {
        a->Show();
        FAIL() << "hiding inside the show handler went through";
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), refusal);
    }
    EXPECT_FALSE(a->Visible());

    // The activation during the showing is inside the lock too; setting the value
    // the window already has is no change at all.
    b->OnActivate = [&] {
        b->SetVisible(true);
        b->Hide();
    };
    EXPECT_THROW(b->Show(), std::exception);

    // Once shown, the lock is off again.
    c->Show();
    c->Hide();
    EXPECT_FALSE(c->Visible());
}

TEST_F(WindowRules, OnceNoWindowIsShownForAWhileTheHiddenOnesGiveBackTheirPlatformWindows) {
    ui::Application& app = ui::Application::Instance();
    a->Show();
    b->Show();
    EXPECT_FALSE(app.GivingBackWhenIdle());
    a->Hide();
    EXPECT_FALSE(app.GivingBackWhenIdle()) << "b is still shown";
    b->Hide();
    EXPECT_TRUE(app.GivingBackWhenIdle());
    c->Show();
    EXPECT_FALSE(app.GivingBackWhenIdle()) << "a window shown calls it off";
    a->SetLeft(40);
    a->SetTop(30);
    a->SetWidth(300);
    a->SetHeight(200);
    app.GiveBackIdleMemory();
    EXPECT_EQ(a->windowHandle(), nullptr);
    EXPECT_EQ(b->windowHandle(), nullptr);
    EXPECT_NE(c->windowHandle(), nullptr) << "a shown window keeps its own";
    EXPECT_TRUE(c->isVisible());
    rec.Take();
    // Shown again, a window is made anew where it was, by the same rules.
    a->Show();
    EXPECT_EQ(rec.Take(), (Log{"a.show", "a.activate"}));
    ASSERT_NE(a->windowHandle(), nullptr);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(QRect(a->Left(), a->Top(), a->Width(), a->Height()), QRect(40, 30, 300, 200));
    EXPECT_EQ(a->frameGeometry(), QRect(40, 30, 300, 200));
    c->Hide();
    a->Hide();
}

TEST_F(WindowRules, CloseRequestsFollowTheCloseAction) {
    // a, created first, is the main window; b is any other.
    struct Case {
        CloseAction set;
        bool visibleAfter;
    };
    for (const Case& k : {Case{CloseAction::caNone, true}, Case{CloseAction::caHide, false},
                          Case{CloseAction::caFree, false}}) {
        CloseAction received = CloseAction::caNone;
        b->OnClose = [&](CloseAction& action) {
            received = action;
            action = k.set;
        };
        b->Show();
        b->Close();
        EXPECT_EQ(received, CloseAction::caHide);
        EXPECT_EQ(b->Visible(), k.visibleAfter) << static_cast<int>(k.set);
        b->Hide();
    }
    // The window manager's close box makes the same request.
    b->OnClose = nullptr;
    b->Show();
    QCloseEvent fromManager;
    QCoreApplication::sendEvent(b.get(), &fromManager);
    EXPECT_FALSE(b->Visible());
}

TEST_F(WindowRules, ClosingTheMainWindowEndsTheLoopOnceTheCurrentMessageIsHandled) {
    auto& app = ui::Application::Instance();
    std::vector<std::string> order;
    a->OnClose = [&](CloseAction&) { order.push_back("close"); };
    QTimer::singleShot(0, [&] {
        a->Close();
        // The handler that closed goes on to its end, with the window still up:
        // nothing is hidden or destroyed before the loop has ended.
        order.push_back(a->Visible() ? "after close, shown" : "after close, hidden");
        // Posted after the loop was asked to stop: the loop ends first.
        QTimer::singleShot(0, [&] { order.push_back("posted after the close"); });
    });
    // Queued before the stop, as the quit message comes after it.
    QTimer::singleShot(0, [&] { order.push_back("queued before"); });
    QTimer bound;  // ends a loop that failed to end, not a measurement
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] { app.exit(7); });
    bound.start(5000);
    const int code = app.Run(a.get());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(order, (Log{"close", "after close, shown", "queued before"}));
    ProcessEvents();  // what is left over belongs to the next loop
    a->Hide();
}

TEST_F(WindowRules, PostedMessagesComeAfterEverythingAlreadyQueued) {
    std::vector<std::string> order;
    a->Messages[ui::WM_USER] = [&] { order.push_back("posted"); };
    QMetaObject::invokeMethod(
        a.get(), [&] { order.push_back("queued before"); }, Qt::QueuedConnection);
    EXPECT_TRUE(a->PostMessage(ui::WM_USER));
    order.push_back("poster returns");
    QMetaObject::invokeMethod(
        a.get(), [&] { order.push_back("queued after"); }, Qt::QueuedConnection);
    ProcessEvents();
    EXPECT_EQ(order, (Log{"poster returns", "queued before", "posted", "queued after"}));
}

TEST_F(WindowRules, AFailureInAHandlerIsShownAndTheLoopGoesOn) {
    std::vector<std::string> messages = {"Socket Error # 10061\r\nConnection refused.", "Read timed out"};
    int ran = 0, ranAfter = 0, next = 0;
    auto fail = [&] { throw std::runtime_error(messages.at(ran - 1)); };
    a->Messages[ui::WM_USER] = [&] {
        ++ran;
        fail();
        ++ranAfter;  // the failure ends the handler
    };
    a->Messages[ui::WM_USER + 1] = [&] { ++next; };
    a->PostMessage(ui::WM_USER);
    a->PostMessage(ui::WM_USER);
    a->PostMessage(ui::WM_USER + 1);
    ProcessEvents();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(ranAfter, 0);
    EXPECT_EQ(next, 1) << "the loop goes on after a failure";
    EXPECT_EQ(rec.boxes,
              (Log{"ui_tests|Socket Error # 10061\r\nConnection refused.", "ui_tests|Read timed out."}));
}

TEST(MenuItem, ClickFromCodeDoesNothingWhileDisabled) {
    QAction action;
    ui::MenuItem item(&action, nullptr);
    int clicks = 0;
    item.OnClick = [&] { ++clicks; };
    item.SetEnabled(false);
    item.Click();
    EXPECT_EQ(clicks, 0);
    item.SetEnabled(true);
    item.Click();
    EXPECT_EQ(clicks, 1);
    // A choice in the menu runs the handler later, after the menu has closed.
    action.trigger();
    EXPECT_EQ(clicks, 1);
    ProcessEvents();
    EXPECT_EQ(clicks, 2);
}

TEST(Application, AWriteToAnOutputWhoseReaderHasGoneFailsWithoutEndingTheProgram) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    errno = 0;
    EXPECT_EQ(::write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
    // A program it starts meets a closed pipe as programs do.
    const int status = std::system("exec sh -c 'kill -PIPE $$'");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

TEST(ApplicationDeathTest, AnExitWhileTheLoopRunsKeepsItsCode) {
    // Only the end of the X session turns into an ordinary end; a library's
    // exit with a code of its own is not a success.
    EXPECT_EXIT(
        {
            Window main;
            QTimer::singleShot(0, [] { std::exit(3); });
            ui::Application::Instance().Run(&main);
        },
        ::testing::ExitedWithCode(3), "");
}
