#pragma once
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>

class QMenu;
class QSystemTrayIcon;
namespace ui {
class TrayStandIn;
}

// The icon in the notification area. Only releasing the right button over it
// opens the menu, at the pointer; other clicks do nothing. Qt docks it again when
// the tray host restarts.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const QIcon& icon, const QString& hint, QMenu* menu, QObject* owner);
    ~TrayIcon() override;

    // The balloon notice: no icon in it; the desktop's notification service, where
    // one runs, decides how long it stays.
    QString BalloonTitle;
    QString BalloonHint;
    int BalloonTimeout = 3000;
    void ShowBalloonHint();
    // Headless tests see the balloon here instead.
    static inline std::function<void(const QString& title, const QString& hint)> balloonForTests;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void Reoffer();

private:
    void OpenMenu();
    static bool Embedded();
    void OfferToStatusNotifierHosts();

    QMenu* menu_;
    QSystemTrayIcon* icon_ = nullptr;
    ui::TrayStandIn* standIn_ = nullptr;  // on a notification area of the kind Qt did not settle on
    QPoint menuAt_;                       // where the right button was released
    bool menuWaiting_ = false;
};
