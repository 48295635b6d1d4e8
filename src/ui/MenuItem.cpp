#include "MenuItem.h"

#include <QAction>

#include "Application.h"
#include "base/Busy.h"

namespace ui {

MenuItem::MenuItem(QAction* action, QObject* owner)
    : QObject(owner), action_(action), enabled_(action->isEnabled()) {
    connect(action_, &QAction::triggered, this, [this] {
        // The handler runs once the menu has closed, as a message of its own. The
        // screen is taken in a loop that goes on answering; a choice then would
        // come back to a screen that changed under it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (base::BusyNow() == base::Busy::Capturing && !WorksWhileCapturing) return;
                Application::Instance().Call([this] { Click(); });
            },
            Qt::QueuedConnection);
    });
}

void MenuItem::SetEnabled(bool on) {
    enabled_ = on;
    Draw();
}

void MenuItem::RefuseWhileBusy() {
    refusedWhileBusy_ = true;
    base::WhenBusyChanges(this, [this] { Draw(); });
    Draw();
}

bool MenuItem::Refused() const { return refusedWhileBusy_ && base::BusyNow() != base::Busy::No; }

void MenuItem::Draw() { action_->setEnabled(enabled_ && !Refused()); }

QString MenuItem::Caption() const { return action_->text(); }

void MenuItem::Click() {
    if (!Enabled() || Refused() || !OnClick) return;
    OnClick();
}

}  // namespace ui
