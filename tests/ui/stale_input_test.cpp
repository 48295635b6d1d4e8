#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <functional>
#include <memory>

#include "Recorder.h"
#include "ui/Window.h"

using ui::Window;
using Log = std::vector<std::string>;

namespace {

const QPointF At(20, 20);

QMouseEvent* Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
    return new QMouseEvent(type, At, At, button, buttons, Qt::NoModifier);
}

// What reaches a window's own widget, past the application object.
struct Reached : QObject {
    Log types;
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
                types.push_back("press");
                break;
            case QEvent::MouseButtonRelease:
                types.push_back("release");
                break;
            case QEvent::MouseMove:
                types.push_back("move");
                break;
            case QEvent::Wheel:
                types.push_back("wheel");
                break;
            case QEvent::KeyPress:
                types.push_back("key press");
                break;
            case QEvent::KeyRelease:
                types.push_back("key release");
                break;
            default:
                break;
        }
        return false;
    }
};

struct Input {
    std::string what;
    std::function<std::vector<QEvent*>()> events;  // posted to the window, in this order
    Log reached;                                   // by the widget while the window is shown
};

}  // namespace

TEST(StaleInput, InputForAWindowHiddenBeforeItIsHandledIsDroppedAndReachesAShownOne) {
    const std::vector<Input> inputs = {
        {"click",
         [] {
             return std::vector<QEvent*>{Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton),
                                         Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton)};
         },
         {"press", "release"}},
        {"move",
         [] { return std::vector<QEvent*>{Mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton)}; },
         {"move"}},
        {"wheel",
         [] {
             return std::vector<QEvent*>{new QWheelEvent(At, At, QPoint(), QPoint(0, 120), Qt::NoButton,
                                                         Qt::NoModifier, Qt::NoScrollPhase, false)};
         },
         {"wheel"}},
        {"key",
         [] {
             return std::vector<QEvent*>{
                 new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "),
                 new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ")};
         },
         {"key press", "key release"}},
    };
    Recorder rec;
    for (const Input& input : inputs) {
        for (const bool hiddenFirst : {true, false}) {
            SCOPED_TRACE(input.what + (hiddenFirst ? ", hidden before handled" : ", shown"));
            Window w;
            Reached reached;
            w.installEventFilter(&reached);
            w.setFocusPolicy(Qt::StrongFocus);
            w.Show();
            ProcessEvents();
            w.setFocus();
            for (QEvent* e : input.events()) QCoreApplication::postEvent(w.windowHandle(), e);
            if (hiddenFirst) w.Hide();
            ProcessEvents();
            EXPECT_EQ(reached.types, hiddenFirst ? Log{} : input.reached);
            w.Hide();
        }
    }
}

TEST(StaleInput, AReleaseAfterItsWindowHidIsDroppedAndLeavesNothingPressed) {
    // The press reaches the button; the window hides (its press handler, or a
    // message handled in between) before the release is handled, which then
    // comes as the platform delivers it.
    Recorder rec;
    Window a, b;
    for (Window* w : {&a, &b}) {
        w->SetWidth(200);
        w->SetHeight(100);
    }
    auto* button = new QPushButton(QStringLiteral("Отправить"), &a);
    button->setGeometry(10, 10, 80, 24);
    // One that takes the focus is let up by Qt as the focus leaves the hidden window.
    button->setFocusPolicy(Qt::NoFocus);
    const QPoint onButton(50, 22);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    int moves = 0;
    b.OnMouseMove = [&](int, int) { ++moves; };
    b.Show();
    a.Show();
    ProcessEvents();

    QTest::mousePress(a.windowHandle(), Qt::LeftButton, {}, onButton);
    ASSERT_TRUE(button->isDown());
    a.Hide();
    QTest::mouseRelease(a.windowHandle(), Qt::LeftButton, {}, onButton);
    ProcessEvents();
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button->isDown());

    // Qt routes nothing to the pressed button any more: other windows get their input.
    QTest::mouseMove(b.windowHandle(), QPoint(30, 70));
    EXPECT_EQ(moves, 1);

    // Shown again, the window takes a click like any other.
    a.Show();
    ProcessEvents();
    QTest::mouseClick(a.windowHandle(), Qt::LeftButton, {}, onButton);
    EXPECT_EQ(clicks, 1);
    a.Hide();
    b.Hide();
}
