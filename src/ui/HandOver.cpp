#include "HandOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Application.h"
#include "base/Failure.h"

namespace ui {

namespace {

using base::Busy;
using base::BusyNow;

// How often a waiting thread looks whether the user-interface thread became busy.
constexpr std::chrono::milliseconds Glance(10);

// One handler on its way to the user-interface thread. Whoever moves it on from
// Pending first decides: that thread taking it, or the waiting one dropping it.
struct Request {
    enum class State { Pending, Dropped, Taken, Finished };
    std::function<void()> handler;
    std::mutex mutex;
    std::condition_variable finished;
    State state = State::Pending;
    HandedOver outcome{HandedOver::Done, Busy::No, {}};

    void Finish(HandedOver o) {
        std::lock_guard lock(mutex);
        outcome = std::move(o);
        state = State::Finished;
        finished.notify_all();
    }
};

// On the user-interface thread, whenever its loop gets to the request, a modal
// box's own loop included.
void Take(Request& r) {
    {
        std::lock_guard lock(r.mutex);
        if (r.state != Request::State::Pending) return;
        if (const Busy busy = BusyNow(); busy != Busy::No) {
            r.outcome = {HandedOver::Refused, busy, {}};
            r.state = Request::State::Finished;
            r.finished.notify_all();
            return;
        }
        r.state = Request::State::Taken;
    }
    // The answer goes back before the error box shows a failure: the box waits for the user.
    Application::Instance().Call([&r] {
        try {
            r.handler();
        } catch (const std::exception& e) {
            r.Finish({HandedOver::Failed, Busy::No, base::MessageOf(e)});
            throw;
        } catch (...) {
            r.Finish({HandedOver::Failed, Busy::No, {}});
            throw;
        }
        r.Finish({HandedOver::Done, Busy::No, {}});
    });
}

}  // namespace

HandedOver RunWhenFree(std::function<void()> handler, std::chrono::milliseconds patience) {
    if (const Busy busy = BusyNow(); busy != Busy::No) return {HandedOver::Refused, busy, {}};
    auto request = std::make_shared<Request>();
    request->handler = std::move(handler);
    QMetaObject::invokeMethod(
        qApp, [request] { Take(*request); }, Qt::QueuedConnection);

    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock lock(request->mutex);
    while (request->state != Request::State::Finished) {
        // Once taken, the handler runs to its end, however long that is.
        if (request->state == Request::State::Pending) {
            const Busy busy = BusyNow();
            if (busy != Busy::No || std::chrono::steady_clock::now() >= deadline) {
                request->state = Request::State::Dropped;
                return {HandedOver::Refused, busy, {}};
            }
        }
        request->finished.wait_for(lock, Glance);
    }
    return request->outcome;
}

}  // namespace ui
