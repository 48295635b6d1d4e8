/*
 * Tests how a handler asked for on another thread is run by the user-interface thread, refused
 * while that thread is busy, or reported as failed. Ask calls RunWhenFree on a new thread and
 * gives back a future. The test's own thread plays the user interface: it runs its messages in
 * Serve, or holds a busy state and just waits. That state is shared by the whole process, so each
 * case must have dropped it before the next begins.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Recorder.h"
#include "base/Failure.h"
#include "ui/HandOver.h"

namespace {

using namespace std::chrono_literals;
using base::Busy;
using ui::HandedOver;

// Asks from a thread of its own, as the session-bus service does.
std::future<HandedOver> Ask(std::function<void()> handler, std::chrono::milliseconds patience) {
    // The handler is copied, but what it refers to must live until the answer is in.
    return std::async(std::launch::async, [=] { return ui::RunWhenFree(handler, patience); });
}

// The user-interface thread's loop, until the answer is in.
HandedOver Serve(std::future<HandedOver>& answer) {
    while (answer.wait_for(1ms) != std::future_status::ready) QCoreApplication::processEvents();
    // The answer is in by now, so get does not block. It also empties the future, which makes
    // Serve good for one call per answer.
    return answer.get();
}

}  // namespace

TEST(RunWhenFree, RunsTheHandlerOnTheUserInterfaceThreadWhenItIsFree) {
    Qt::HANDLE ranOn = nullptr;
    auto answer = Ask([&] { ranOn = QThread::currentThreadId(); }, 10s);
    EXPECT_EQ(Serve(answer).outcome, HandedOver::Done);
    EXPECT_EQ(ranOn, QThread::currentThreadId());
}

TEST(RunWhenFree, ARefusedHandlerNeverRunsLater) {
    // Shared by all the cases: it has to stay 0 through the table and reach 1 in the last step.
    int ran = 0;
    const auto handler = [&] { ++ran; };
    struct Case {
        const char* what;
        std::function<HandedOver()> ask;
        Busy busy;
    };
    const Case cases[] = {
        {"busy when asked",
         [&] {
             const base::BusyWith box(Busy::ErrorBox);
             // The value is fetched before box is destroyed, so the state lasts for the whole
             // asking. No messages run meanwhile, so the refusal comes from the asking thread.
             return Ask(handler, 10s).get();
         },
         Busy::ErrorBox},
        {"busy before the loop got to it, as an upload that blocks the thread",
         [&] {
             // The sleep lets the request reach this thread's queue before the state changes.
             // Should it come later, the expected refusal is the same.
             auto answer = Ask(handler, 10s);
             std::this_thread::sleep_for(30ms);  // most likely handed over by now
             const base::BusyWith sending(Busy::Sending);
             return answer.get();
         },
         Busy::Sending},
        {"the loop did not get to it in time", [&] { return Ask(handler, 50ms).get(); }, Busy::No},
        {"nested scopes: the inner one counts, then the outer again",
         [&] {
             const base::BusyWith sending(Busy::Sending);
             { const base::BusyWith box(Busy::Dialog); }
             return Ask(handler, 10s).get();
         },
         Busy::Sending},
        {"taken up inside a modal loop: the box's own loop runs the thread's messages",
         [&] {
             auto answer = Ask(handler, 10s);
             std::this_thread::sleep_for(30ms);  // most likely handed over by now
             const base::BusyWith box(Busy::ErrorBox);
             // At once, before the asking thread glances at the state again.
             QCoreApplication::sendPostedEvents();
             return Serve(answer);
         },
         Busy::ErrorBox},
        {"the overlay up, between handlers",
         [&] {
             base::OverlayUp overlay;
             overlay.Set(true);
             return Ask(handler, 10s).get();
         },
         Busy::Selecting},
        {"the overlay up, taken up by the thread",
         [&] {
             auto answer = Ask(handler, 10s);
             std::this_thread::sleep_for(30ms);
             base::OverlayUp overlay;
             overlay.Set(true);
             QCoreApplication::sendPostedEvents();
             return Serve(answer);
         },
         Busy::Selecting},
        {"a box over the overlay: the box counts",
         [&] {
             // Both states hold at once here, and the box is the one reported.
             base::OverlayUp overlay;
             overlay.Set(true);
             const base::BusyWith box(Busy::ErrorBox);
             return Ask(handler, 10s).get();
         },
         Busy::ErrorBox},
    };
    for (const Case& c : cases) {
        const HandedOver handed = c.ask();
        EXPECT_EQ(handed.outcome, HandedOver::Refused) << c.what;
        EXPECT_EQ(handed.busy, c.busy) << c.what;
        // Runs whatever a refused request may have left in the queue; a handler still able to run
        // would raise ran here.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(ran, 0) << c.what;
        // The case's scopes ended when ask returned, so nothing may be left over from them.
        EXPECT_EQ(base::BusyNow(), Busy::No) << c.what;
    }
    {
        base::OverlayUp overlay;
        overlay.Set(true);
        // The state ends with this call, while the object itself is still alive.
        overlay.Set(false);
        EXPECT_EQ(base::BusyNow(), Busy::No) << "the overlay gone";
    }
    // Free again: taken up as ever.
    auto answer = Ask(handler, 10s);
    EXPECT_EQ(Serve(answer).outcome, HandedOver::Done);
    EXPECT_EQ(ran, 1);
}

TEST(WhenBusyChanges, TellsTheUserInterfaceThreadOfEveryChangeWhileItsContextLives) {
    std::vector<Busy> seen;
    auto context = std::make_unique<QObject>();
    base::WhenBusyChanges(context.get(), [&] { seen.push_back(base::BusyNow()); });
    {
        base::OverlayUp overlay;
        overlay.Set(true);
        overlay.Set(true);  // no change
        { const base::BusyWith box(Busy::ErrorBox); }
    }
    // Four changes: overlay up, box over it, box gone with the overlay still up, and overlay
    // destroyed. No messages are run before the check, so the callback has to run within the
    // change itself.
    EXPECT_EQ(seen, (std::vector<Busy>{Busy::Selecting, Busy::ErrorBox, Busy::Selecting, Busy::No}));
    context.reset();
    { const base::BusyWith box(Busy::Dialog); }
    // The dialog's start and end would have made it six, had the callback outlived its context.
    EXPECT_EQ(seen.size(), 4u);
}

TEST(RunWhenFree, AFailureGoesBackBeforeTheErrorBoxShowsIt) {
    Recorder recorder;
    std::future<HandedOver> answer;
    bool answeredBeforeTheBox = false;
    // Takes the place of the recorder's own hook; the recorder's destructor puts the usual box
    // back.
    ui::Application::Instance().ErrorBox = [&](QWidget*, const std::string&, const std::string& text) {
        recorder.boxes.push_back(text);
        // This runs on the user-interface thread while the box would be up. If the answer waited
        // for the box to close, the ten seconds would pass and the flag stay false.
        answeredBeforeTheBox = answer.wait_for(10s) == std::future_status::ready;
    };
    answer = Ask([] { throw base::Failure("Out of system resources"); }, 10s);
    const HandedOver handed = Serve(answer);
    EXPECT_EQ(handed.outcome, HandedOver::Failed);
    EXPECT_EQ(handed.message, "Out of system resources");
    // The box adds a full stop that the message handed back does not have.
    EXPECT_EQ(recorder.boxes, std::vector<std::string>{"Out of system resources."});
    EXPECT_TRUE(answeredBeforeTheBox);
}
