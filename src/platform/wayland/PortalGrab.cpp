// The desktop's screenshot through xdg-desktop-portal (org.freedesktop.portal.Screenshot),
// where neither KWin nor grim is at hand: GNOME above all.
#include "PortalGrab.h"

#include "Grabbers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <chrono>

#include "base/Busy.h"
#include "base/Exception.h"

namespace platform::wayland {
namespace portal {

namespace {

base::Exception Failure(const QString& message) {
    return base::Exception("EScreenGrab", message.toStdString());
}

// Rounded a * b / c, for picture edges: the same formula on both sides of a shared
// edge, so neighbouring outputs meet without a gap or an overlap.
int Scaled(qint64 a, qint64 b, qint64 c) {
    const qint64 n = a * b * 2 + (a < 0 ? -c : c);
    return static_cast<int>(n / (c * 2));
}

}  // namespace

QString RequestPath(const QString& uniqueName, const QString& token) {
    QString sender = uniqueName.startsWith(u':') ? uniqueName.mid(1) : uniqueName;
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString PictureFile(const QString& uri) {
    QUrl url(uri);
    if (url.host() == QLatin1String("localhost")) url.setHost(QString());
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
        throw Failure(QStringLiteral("The desktop's screenshot is not a local file: %1").arg(uri));
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        throw Failure(QStringLiteral("The desktop's screenshot is not a regular file: %1").arg(path));
    return path;
}

// How the picture covers the desktop. GNOME 43 lays its stage out in physical
// pixels unless the experimental "scale-monitor-framebuffer" is on: each monitor
// takes its mode's size at its place, whatever its scale, and Qt's global
// coordinates are those same pixels (a 1920 x 1080 monitor of scale 2 is a QScreen
// of 1920 x 1080 with ratio 2 whose full-screen window is 960 x 540): the picture
// is the desktop at one pixel per unit, each monitor in its own device pixels. In
// the logical layout, the stage and Qt's coordinates are logical and the shell
// paints the whole stage at the largest monitor scale; xdg-desktop-portal-wlr's
// grim does the same with wlroots' logical layout. A monitor of that largest scale
// then comes in its own device pixels, one of a smaller scale as the desktop
// painted it at the larger one, which is the closest the portal gives.
std::vector<OutputPicture> Split(const QImage& picture, const QRect& desktop,
                                 const std::vector<Output>& outputs) {
    const qint64 w = picture.width(), h = picture.height();
    const qint64 dw = desktop.width(), dh = desktop.height();
    if (picture.isNull() || dw <= 0 || dh <= 0 || w < dw || std::abs(h - Scaled(dh, w, dw)) > 1)
        throw Failure(
            QStringLiteral("The desktop's screenshot (%1 x %2) does not fit its screens (%3 x %4)")
                .arg(w)
                .arg(h)
                .arg(dw)
                .arg(dh));
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<OutputPicture> parts;
    for (const Output& o : outputs) {
        const QRect r = o.logical.translated(-desktop.topLeft());
        const int left = Scaled(r.left(), w, dw), right = Scaled(r.left() + r.width(), w, dw);
        const int top = Scaled(r.top(), w, dw), bottom = Scaled(r.top() + r.height(), w, dw);
        const QRect part(QPoint(left, top), QPoint(right - 1, bottom - 1));
        if (!rgb.rect().contains(part))
            throw Failure(
                QStringLiteral("The desktop's screenshot does not cover the screen %1").arg(o.name));
        parts.push_back({o.name, rgb.copy(part)});
    }
    return parts;
}

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The portal may ask the user once whether the program may take screenshots:
// time for a person to read and answer, yet never a wait without end.
constexpr std::chrono::seconds Patience(120);

// The one answer to one request.
class Answer : public QObject {
    Q_OBJECT
public:
    bool given = false;
    uint response = 2;
    QVariantMap results;
    QEventLoop loop;

public slots:
    void Response(uint code, const QVariantMap& values) {
        if (given) return;
        given = true;
        response = code;
        results = values;
        loop.quit();
    }
};

class PortalGrab : public ScreenGrabber {
public:
    QString Name() const override { return QStringLiteral("portal"); }

    std::vector<OutputPicture> Grab(const std::vector<Output>& outputs) override {
        const QString file = PictureFile(Screenshot());
        QFile f(file);
        const bool opened = f.open(QIODevice::ReadOnly);
        const QByteArray bytes = opened ? f.readAll() : QByteArray();
        f.close();
        // Whatever it holds, it is ours to remove: GNOME leaves it in the user's
        // pictures, xdg-desktop-portal-wlr in a fixed /tmp/out.png.
        QFile::remove(file);
        if (!opened) throw Failure(QStringLiteral("Cannot read the desktop's screenshot %1").arg(file));
        const QImage picture = QImage::fromData(bytes);
        if (picture.isNull())
            throw Failure(QStringLiteral("The desktop's screenshot %1 is not a picture").arg(file));
        QRect desktop;
        for (const QScreen* s : QGuiApplication::screens()) desktop |= s->geometry();
        for (const Output& o : outputs) desktop |= o.logical;
        return Split(picture, desktop, outputs);
    }

private:
    // Asks for the screenshot and waits for the answer: its uri.
    static QString Screenshot() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString token = QStringLiteral("tarnpixel%1").arg(QRandomGenerator::global()->generate());
        QString path = RequestPath(bus.baseService(), token);
        Answer answer;
        // Listening before asking: the answer may come before the call returns.
        auto listen = [&](const QString& at) {
            return bus.connect(Service, at, RequestInterface, QStringLiteral("Response"), &answer,
                               SLOT(Response(uint, QVariantMap)));
        };
        if (!listen(path)) throw Failure(QStringLiteral("Cannot listen for the desktop's screenshot"));
        QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, ScreenshotInterface,
                                                           QStringLiteral("Screenshot"));
        call << QString()
             << QVariantMap{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("interactive"), false}};
        const base::BusyWith busy(base::Busy::Capturing);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 25000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            bus.disconnect(Service, path, RequestInterface, QStringLiteral("Response"), &answer,
                           SLOT(Response(uint, QVariantMap)));
            throw Failure(
                QStringLiteral("The desktop's screenshot service failed: %1").arg(reply.errorMessage()));
        }
        // A portal older than the predicted path answers where its handle says.
        const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
        if (!handle.isEmpty() && handle != path && !answer.given) {
            bus.disconnect(Service, path, RequestInterface, QStringLiteral("Response"), &answer,
                           SLOT(Response(uint, QVariantMap)));
            path = handle;
            listen(path);
        }
        if (!answer.given) {
            QTimer::singleShot(Patience, &answer.loop, &QEventLoop::quit);
            // The answer comes as an event; the user's input waits until it has.
            answer.loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        bus.disconnect(Service, path, RequestInterface, QStringLiteral("Response"), &answer,
                       SLOT(Response(uint, QVariantMap)));
        if (!answer.given) {
            // Withdrawn, so that no dialog is left waiting for an answer nobody hears.
            bus.call(
                QDBusMessage::createMethodCall(Service, path, RequestInterface, QStringLiteral("Close")),
                QDBus::NoBlock);
            throw Failure(QStringLiteral("The desktop did not give the screenshot within %1 s")
                              .arg(std::chrono::seconds(Patience).count()));
        }
        if (answer.response == 1) throw Failure(QStringLiteral("The screenshot was cancelled"));
        if (answer.response != 0) throw Failure(QStringLiteral("The desktop refused the screenshot"));
        return answer.results.value(QStringLiteral("uri")).toString();
    }
};

}  // namespace
}  // namespace portal

// Offered when the session bus has the portal with its Screenshot interface;
// asking for the interface's version starts the portal if it is not running yet.
std::unique_ptr<ScreenGrabber> PortalGrabber() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return nullptr;
    QDBusConnectionInterface* names = bus.interface();
    const bool present = names->isServiceRegistered(portal::Service).value() ||
                         names->activatableServiceNames().value().contains(portal::Service);
    if (!present) return nullptr;
    QDBusMessage get = QDBusMessage::createMethodCall(portal::Service, portal::DesktopPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << portal::ScreenshotInterface << QStringLiteral("version");
    const QDBusMessage version = bus.call(get, QDBus::Block, 10000);
    if (version.type() != QDBusMessage::ReplyMessage) return nullptr;
    return std::make_unique<portal::PortalGrab>();
}

}  // namespace platform::wayland

#include "PortalGrab.moc"
