#include "MenuItem.h"

#include <QAction>

#include "Application.h"
#include "base/Busy.h"

namespace ui {

MenuItem::MenuItem(QAction* action, QObject* owner) : QObject(owner), action_(action) {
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

bool MenuItem::Enabled() const { return action_->isEnabled(); }

void MenuItem::SetEnabled(bool on) { action_->setEnabled(on); }

QString MenuItem::Caption() const { return action_->text(); }

void MenuItem::Click() {
    if (!Enabled() || !OnClick) return;
    OnClick();
}

}  // namespace ui
