#pragma once
#include <QIcon>
#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

#include "TrayHost.h"

namespace ui {

class StatusNotifierItem;

// Keeps the tray icon on whichever kind of notification area the desktop has.
// Qt settles on an XEmbed tray or StatusNotifier hosts once per process: while
// only a host of the other kind is there, the program shows an icon of that kind
// itself, with the same picture, tool tip and menu, and takes it away again once
// Qt's kind is back or the host has gone.
class TrayStandIn : public QObject {
public:
    // `qtEmbeds`: Qt's icon is an XEmbed window, else a StatusNotifier item.
    // `openMenu` opens the menu at the pointer, for a click on an XEmbed icon.
    TrayStandIn(const QIcon& icon, const QString& hint, QWidget* menu, bool qtEmbeds,
                std::function<void()> openMenu, QObject* owner);
    ~TrayStandIn() override;

    // The icon on the screen is a StatusNotifier item of the program's own.
    bool ShowsItem() const { return item_ != nullptr; }

private:
    void Update();

    QIcon icon_;
    QString hint_;
    QWidget* menu_;
    bool qtEmbeds_;
    std::function<void()> openMenu_;
    bool updatePending_ = false;
    unsigned tray_ = 0;          // the XEmbed tray the own icon is docked in
    bool hostWasThere_ = false;  // a StatusNotifier host, at the last look
    std::unique_ptr<QWidget> embedded_;
    std::unique_ptr<StatusNotifierItem> item_;
    TrayHosts hosts_;  // last: its news comes to a whole object
};

}  // namespace ui
