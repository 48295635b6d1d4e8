#include "FocusSettle.h"

#include <QGuiApplication>
#include <QTimer>
#include <memory>

#include "platform/Session.h"

namespace ui {

namespace {

constexpr int Bound = 500;  // ms; Qt's own wait is 100 ms

bool FocusLossPending() { return platform::CurrentSession().windows->FocusLossPending(); }

}  // namespace

void WhenFocusSettled(QObject* context, std::function<void()> then) {
    if (!FocusLossPending()) {
        then();
        return;
    }
    // Deleting the waiter ends the wait; it goes with `context` too.
    auto* waiter = new QObject(context);
    auto finish = [waiter, done = std::make_shared<bool>(false), then = std::move(then)] {
        if (*done) return;
        *done = true;
        waiter->deleteLater();
        then();
    };
    // Queued: Qt finishes its own handling of the news (the popups it closes,
    // the active window) before anything new opens.
    auto recheck = [finish] {
        if (!FocusLossPending()) finish();
    };
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, waiter, recheck,
                     Qt::QueuedConnection);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, waiter, recheck, Qt::QueuedConnection);
    QTimer::singleShot(Bound, waiter, finish);
}

}  // namespace ui
