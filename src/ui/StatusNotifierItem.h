#pragma once
#include <QIcon>
#include <QObject>
#include <QString>
#include <memory>

class QWidget;

namespace ui {

// The program's icon offered to StatusNotifier hosts by the program itself: Qt
// settles on one kind of notification area for the life of the process, and a
// desktop whose XEmbed tray gave way to a StatusNotifier host would show it
// nowhere. The host draws the icon and, from what the item exports, the menu of
// `menu`'s actions in their states; an item chosen there triggers its action.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    StatusNotifierItem(const QIcon& icon, const QString& hint, QWidget* menu);
    ~StatusNotifierItem() override;

    // Offers the item to the watcher (again, when a new one or a host comes).
    void Register();

private:
    struct Exported;
    std::unique_ptr<Exported> exported_;
};

}  // namespace ui
