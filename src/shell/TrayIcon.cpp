#include "TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>

#include "Notification.h"
#include "base/Exception.h"
#include "platform/Session.h"
#include "ui/Application.h"
#include "ui/FocusSettle.h"
#include "ui/TrayStandIn.h"

TrayIcon::TrayIcon(const QIcon& icon, const QString& hint, QMenu* menu, QObject* owner)
    : QObject(owner), menu_(menu) {
    ui::Application& app = ui::Application::Instance();
    if (!app.TrayHostAvailable()) {
        if (app.Ending()) return;  // asked to end while waiting for a host: nothing to show
        throw base::Exception("EOutOfResources", "Cannot create shell notification icon");
    }
    icon_ = new QSystemTrayIcon(icon, this);
    icon_->setToolTip(hint.left(127));
    // Where the tray is a D-Bus host rather than an embedded window, it reports the
    // context click itself.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Context) OpenMenu();
    });
    qApp->installEventFilter(this);
    // A selection chosen in the menu reads the screen where the menu was.
    platform::CurrentSession().windows->WatchWhatPopupUncovers(menu_);
    icon_->show();
    const bool embedded = Embedded();
    if (!embedded) OfferToStatusNotifierHosts();
    // Qt keeps to the kind of notification area it found first.
    standIn_ = new ui::TrayStandIn(
        icon, hint.left(127), menu_, embedded, [this] { OpenMenu(); }, this);
}

void TrayIcon::OfferToStatusNotifierHosts() {
    // A StatusNotifier host draws the menu itself from what the item exports over
    // D-Bus; only the embedded tray window gets its clicks from us.
    icon_->setContextMenu(menu_);
    // Qt tells the watcher about the item once. A host registering may mean a new
    // watcher (the desktop shell restarted), which has to be told again.
    QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/StatusNotifierWatcher"),
                                          QStringLiteral("org.kde.StatusNotifierWatcher"),
                                          QStringLiteral("StatusNotifierHostRegistered"), this,
                                          SLOT(Reoffer()));
}

void TrayIcon::Reoffer() {
    icon_->hide();
    icon_->show();
}

bool TrayIcon::Embedded() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) return true;
    return false;
}

TrayIcon::~TrayIcon() {
    if (icon_) qApp->removeEventFilter(this);
    delete icon_;  // off the notification area at once
}

void TrayIcon::ShowBalloonHint() {
    if (balloonForTests) balloonForTests(BalloonTitle, BalloonHint);
    if (!icon_) return;
    // A StatusNotifier host draws no balloon: the desktop's notification service
    // shows the notice, asked directly for the urgency that gets it a banner. So it
    // does for the program's own item standing in on a host of that kind.
    if (!Embedded() || (standIn_ && standIn_->ShowsItem()))
        Notify(BalloonTitle, BalloonHint, BalloonTimeout);
    else
        icon_->showMessage(BalloonTitle, BalloonHint, QSystemTrayIcon::NoIcon, BalloonTimeout);
}

void TrayIcon::OpenMenu() {
    // Right after one of our windows hid, or another program took the focus, Qt
    // would close the menu as it hears of it: open it after that news.
    menuAt_ = QCursor::pos();
    if (menuWaiting_) return;
    menuWaiting_ = true;
    ui::WhenFocusSettled(this, [this] {
        menuWaiting_ = false;
        menu_->popup(menuAt_);
    });
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    // Qt's embedded tray window opens the menu on a press and reports clicks; we
    // want the menu on a right-button release only and no click actions.
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel:
            break;
        default:
            return false;
    }
    if (!watched->isWidgetType() || qstrcmp(watched->metaObject()->className(), "QSystemTrayIconSys") != 0)
        return false;
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        OpenMenu();
    return true;
}
