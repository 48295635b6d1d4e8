#pragma once
#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The icon in the notification area. Only releasing the right button over it
// opens the menu, at the pointer; other clicks do nothing. Qt docks it again when
// the tray host restarts.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const QIcon& icon, const QString& hint, QMenu* menu, QObject* owner);
    ~TrayIcon() override;

    // Headless tests run without a tray host.
    static inline bool withoutHostForTests = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OpenMenu();

    QMenu* menu_;
    QSystemTrayIcon* icon_ = nullptr;
};
