#include "TrayStandIn.h"

#include <QWidget>

#include "StatusNotifierItem.h"
#include "platform/Session.h"

namespace ui {

TrayStandIn::TrayStandIn(const QIcon& icon, const QString& hint, QWidget* menu, bool qtEmbeds,
                         std::function<void()> openMenu, QObject* owner)
    : QObject(owner),
      icon_(icon),
      hint_(hint),
      menu_(menu),
      qtEmbeds_(qtEmbeds),
      openMenu_(std::move(openMenu)),
      hosts_([this] {
          // News comes in bursts (a host registering with a watcher that has just come).
          if (updatePending_) return;
          // Update clears this before it looks, so news arriving during the look queues another
          // one.
          updatePending_ = true;
          QMetaObject::invokeMethod(
              this, [this] { Update(); }, Qt::QueuedConnection);
      }) {}

TrayStandIn::~TrayStandIn() = default;

void TrayStandIn::Update() {
    updatePending_ = false;
    const unsigned tray = hosts_.XEmbed();
    const bool host = hosts_.StatusNotifier();
    if (qtEmbeds_) {
        if (tray || !host) {
            item_.reset();
        } else if (!item_) {
            item_ = std::make_unique<StatusNotifierItem>(icon_, hint_, menu_);
        } else if (!hostWasThere_) {
            item_->Register();  // a new host, maybe with a new watcher
        }
    } else {
        if (host || !tray) {
            embedded_.reset();
        } else if (!embedded_ || tray != tray_) {
            // The old icon goes before the new one is docked. If docking yields none, embedded_
            // stays null and the next news tries again.
            embedded_.reset();
            embedded_ = platform::CurrentSession().windows->DockInXEmbedTray(icon_, hint_, openMenu_);
        }
        tray_ = embedded_ ? tray : 0;
    }
    hostWasThere_ = host;
}

}  // namespace ui
