/*
 * Keeps two process-wide states, the innermost scope's reason and whether the overlay is up; an
 * open scope wins over the overlay. A scope swaps its reason in and later restores the outer one,
 * so scopes must end in reverse order. Changes made off the user-interface thread take effect but
 * notify nobody.
 */
#include "Busy.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <vector>

namespace base {

namespace {

std::atomic<Busy> busyNow{Busy::No};  // the innermost BusyWith
std::atomic<bool> overlayUp{false};

struct Listener {
    QPointer<QObject> context;
    std::function<void()> changed;
};
std::vector<Listener> listeners;  // the user-interface thread's alone

void Changed() {
    if (!qApp || QThread::currentThread() != qApp->thread()) return;
    std::erase_if(listeners, [](const Listener& l) { return !l.context; });
    // Loops over a copy, because a callback may register another listener and so reallocate the
    // vector.
    for (const Listener& l : std::vector<Listener>(listeners))
        if (l.context) l.changed();
}

}  // namespace

BusyWith::BusyWith(Busy what) : outer_(busyNow.exchange(what)) { Changed(); }

BusyWith::~BusyWith() {
    busyNow.store(outer_);
    Changed();
}

OverlayUp::~OverlayUp() { Set(false); }

void OverlayUp::Set(bool up) {
    if (overlayUp.exchange(up) != up) Changed();
}

Busy BusyNow() {
    if (const Busy scoped = busyNow.load(); scoped != Busy::No) return scoped;
    return overlayUp.load() ? Busy::Selecting : Busy::No;
}

void WhenBusyChanges(QObject* context, std::function<void()> changed) {
    listeners.push_back({context, std::move(changed)});
}

}  // namespace base
