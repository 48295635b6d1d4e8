#include "MenuItem.h"

#include <QAction>

#include "Application.h"
#include "Busy.h"

namespace ui {

MenuItem::MenuItem(QAction* action, QObject* owner)
    : QObject(owner), action_(action), enabled_(action->isEnabled()) {
    connect(action_, &QAction::triggered, this, [this] {
        // The handler runs once the menu has closed, as a message of its own.
        QMetaObject::invokeMethod(
            this, [this] { Application::Instance().Call([this] { Click(); }); }, Qt::QueuedConnection);
    });
}

void MenuItem::SetEnabled(bool on) {
    enabled_ = on;
    Draw();
}

void MenuItem::RefuseWhileBusy() {
    refusedWhileBusy_ = true;
    WhenBusyChanges(this, [this] { Draw(); });
    Draw();
}

bool MenuItem::Refused() const { return refusedWhileBusy_ && BusyNow() != Busy::No; }

void MenuItem::Draw() { action_->setEnabled(enabled_ && !Refused()); }

QString MenuItem::Caption() const { return action_->text(); }

void MenuItem::Click() {
    if (!Enabled() || Refused() || !OnClick) return;
    OnClick();
}

}  // namespace ui
