#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

namespace ui {

// A timer that ticks every Interval milliseconds while Enabled; on by default, at 1000 ms.
// Changing the interval of a running timer starts its period anew.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* owner);

    int Interval() const { return interval_; }
    void SetInterval(int ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);

    std::function<void()> OnTimer;

private:
    void Update();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = true;
};

}  // namespace ui
