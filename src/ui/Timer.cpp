/*
 * Runs one QTimer from two settings, enabled and interval; a setter that changes its value calls
 * Update, which starts or stops it.
 */
#include "Timer.h"

#include "Application.h"

namespace ui {

Timer::Timer(QObject* owner) : QObject(owner) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer) Application::Instance().Call(OnTimer);
    });
    Update();
}

void Timer::SetInterval(int ms) {
    // Setting the same value again leaves the running period undisturbed.
    if (interval_ == ms) return;
    interval_ = ms;
    Update();
}

void Timer::SetEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    Update();
}

void Timer::Update() {
    // An interval of 0 or less stops the timer even while enabled.
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
    else
        timer_.stop();
}

}  // namespace ui
