#include "TrayHost.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <QAbstractNativeEventFilter>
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

#include "X11.h"

namespace ui {

namespace {

// An XEmbed tray manager owns the selection _NET_SYSTEM_TRAY_S<screen>; XFixes
// reports each new owner.
class XEmbedManager : public QAbstractNativeEventFilter {
public:
    explicit XEmbedManager(std::function<void()> news) : news_(std::move(news)), c_(QtConnection()) {
        if (!c_) return;
        int screen = 0;
        char* host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen)) std::free(host);
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen && roots.rem > 1; ++i) xcb_screen_next(&roots);
        root_ = roots.data->root;
        selection_ = InternAtom(c_, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (!selection_ || !xfixes || !xfixes->present) return;
        std::free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        notify_ = static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        // Its going too: a host of the other kind may be left.
        xcb_xfixes_select_selection_input(c_, root_, selection_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c_);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XEmbedManager() override {
        if (!notify_) return;
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_xfixes_select_selection_input(c_, root_, selection_, 0);
        xcb_flush(c_);
    }
    XEmbedManager(const XEmbedManager&) = delete;
    XEmbedManager& operator=(const XEmbedManager&) = delete;

    bool There() const { return Owner() != XCB_NONE; }

    xcb_window_t Owner() const {
        if (!c_ || !selection_) return XCB_NONE;
        xcb_get_selection_owner_reply_t* r =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
        const xcb_window_t owner = r ? r->owner : xcb_window_t{XCB_NONE};
        std::free(r);
        return owner;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) == notify_ &&
            reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e)->selection == selection_)
            news_();
        return false;
    }

private:
    std::function<void()> news_;
    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    uint8_t notify_ = 0;
};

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
    XEmbedManager xembed(news);
    StatusNotifierHost statusNotifier(news);
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, [&loop] { loop.exit(Bound); });
    end.start(bound);
    for (;;) {
        // Qt is asked only once a host is there: it settles on the D-Bus tray or
        // not the first time it is asked.
        if ((xembed.There() || statusNotifier.There()) && QSystemTrayIcon::isSystemTrayAvailable())
            return true;
        const int woke = loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (woke == Bound) return QSystemTrayIcon::isSystemTrayAvailable();
        if (woke != News) return false;  // the application is ending
    }
}

struct TrayHosts::Watches {
    explicit Watches(const std::function<void()>& news) : xembed(news), statusNotifier(news) {}
    XEmbedManager xembed;
    StatusNotifierHost statusNotifier;
};

TrayHosts::TrayHosts(std::function<void()> news) : watches_(std::make_unique<Watches>(news)) {}

TrayHosts::~TrayHosts() = default;

unsigned TrayHosts::XEmbed() const { return watches_->xembed.Owner(); }
bool TrayHosts::StatusNotifier() const { return watches_->statusNotifier.There(); }

}  // namespace ui

#include "TrayHost.moc"
