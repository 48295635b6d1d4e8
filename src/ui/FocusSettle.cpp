#include "FocusSettle.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <memory>

#include "platform/x11/Xcb.h"

namespace ui {

namespace {

constexpr int Bound = 500;  // ms; Qt's own wait is 100 ms

// Qt counts the application active, but the server has the input focus on none
// of our visible windows: Qt's news of the loss is still to come.
bool FocusLossPending() {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    xcb_connection_t* c = platform::x11::QtConnection();
    if (!c) return false;
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!r) return false;
    const xcb_window_t focus = r->focus;
    std::free(r);
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->handle() && w->isVisible() && w->winId() == focus) return false;
    return true;
}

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
