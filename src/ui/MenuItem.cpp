#include "MenuItem.h"

#include <QAction>

#include "Application.h"
#include "Screen.h"

namespace ui {

MenuItem::MenuItem(QAction* action, QObject* owner) : QObject(owner), action_(action) {
    connect(action_, &QAction::triggered, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // What the menu covered is back on the screen before the handler runs.
                SettleScreen();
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
