#include "TrayHost.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/Session.h"

namespace ui {

namespace {

const QString Watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");

// StatusNotifier hosts register with the watcher on the session bus; a watcher
// that appears may bring its host along.
class StatusNotifierHost : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierHost(std::function<void()> news)
        : news_(std::move(news)), bus_(QDBusConnection::sessionBus()) {
        if (!bus_.isConnected()) return;
        auto* watcher =
            new QDBusServiceWatcher(Watcher, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { news_(); });
        // From whoever sends it: a watcher that has only just taken its name is not yet known by it.
        bus_.connect(QString(), WatcherPath, Watcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                     SLOT(HostRegistered()));
    }
    ~StatusNotifierHost() override {
        if (bus_.isConnected())
            bus_.disconnect(QString(), WatcherPath, Watcher, QStringLiteral("StatusNotifierHostRegistered"),
                            this, SLOT(HostRegistered()));
    }

    bool There() const {
        if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(Watcher)) return false;
        QDBusMessage get = QDBusMessage::createMethodCall(
            Watcher, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << Watcher << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage answer = bus_.call(get, QDBus::Block, 5000);
        return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
               answer.arguments().first().value<QDBusVariant>().variant().toBool();
    }

private slots:
    void HostRegistered() { news_(); }

private:
    std::function<void()> news_;
    QDBusConnection bus_;
};

enum Wake { News = 1, Bound = 2 };

}  // namespace

bool WaitForTrayHost(std::chrono::milliseconds bound) {
    QEventLoop loop;
    const auto news = [&loop] { loop.exit(News); };
    // Listening first, then looking: a host that comes in between is news.
    const std::unique_ptr<platform::TrayManagerWatch> xembed =
        platform::CurrentSession().windows->WatchTrayManager(news);
    StatusNotifierHost statusNotifier(news);
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, [&loop] { loop.exit(Bound); });
    end.start(bound);
    for (;;) {
        // Qt is asked only once a host is there: it settles on the D-Bus tray or
        // not the first time it is asked.
        if (((xembed && xembed->There()) || statusNotifier.There()) &&
            QSystemTrayIcon::isSystemTrayAvailable())
            return true;
        const int woke = loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (woke == Bound) return QSystemTrayIcon::isSystemTrayAvailable();
        if (woke != News) return false;  // the application is ending
    }
}

struct TrayHosts::Watches {
    explicit Watches(const std::function<void()>& news)
        : xembed(platform::CurrentSession().windows->WatchTrayManager(news)), statusNotifier(news) {}
    std::unique_ptr<platform::TrayManagerWatch> xembed;
    StatusNotifierHost statusNotifier;
};

TrayHosts::TrayHosts(std::function<void()> news) : watches_(std::make_unique<Watches>(news)) {}

TrayHosts::~TrayHosts() = default;

unsigned TrayHosts::XEmbed() const { return watches_->xembed ? watches_->xembed->Owner() : 0; }
bool TrayHosts::StatusNotifier() const { return watches_->statusNotifier.There(); }

}  // namespace ui

#include "TrayHost.moc"
