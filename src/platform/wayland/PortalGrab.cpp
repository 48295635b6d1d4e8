// The desktop's screenshot through xdg-desktop-portal (org.freedesktop.portal.Screenshot),
// where neither KWin nor grim is at hand: GNOME above all.
#include "PortalGrab.h"

#include "Grabbers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

#include "GnomeOverview.h"
#include "GrabWait.h"
#include "Grabbers.h"
#include "Png.h"
#include "base/Busy.h"
#include "base/Exception.h"

namespace platform::wayland {
namespace portal {

namespace {

base::Exception FailureOf(const QString& message) {
    return base::Exception("EScreenGrab", message.toStdString());
}

// The part `r` of `whole`, sharing its pixels: it holds the whole picture until it
// goes, and copies them only if written to.
QImage PartOf(const QImage& whole, const QRect& r) {
    if (r == whole.rect()) return whole;
    auto* held = new QImage(whole);
    QImage part(
        held->constScanLine(r.top()) + qsizetype(r.left()) * 4, r.width(), r.height(), held->bytesPerLine(),
        held->format(), [](void* info) { delete static_cast<QImage*>(info); }, held);
    if (part.isNull()) {
        delete held;
        throw base::Exception("EOutOfResources", "Out of system resources");
    }
    return part;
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
        throw FailureOf(QStringLiteral("The desktop's screenshot is not a local file: %1").arg(uri));
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        throw FailureOf(QStringLiteral("The desktop's screenshot is not a regular file: %1").arg(path));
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
        throw FailureOf(
            QStringLiteral("The desktop's screenshot (%1 x %2) does not fit its screens (%3 x %4)")
                .arg(w)
                .arg(h)
                .arg(dw)
                .arg(dh));
    const QImage rgb =
        picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    std::vector<OutputPicture> parts;
    for (const Output& o : outputs) {
        const QRect r = o.logical.translated(-desktop.topLeft());
        const int left = Scaled(r.left(), w, dw), right = Scaled(r.left() + r.width(), w, dw);
        const int top = Scaled(r.top(), w, dw), bottom = Scaled(r.top() + r.height(), w, dw);
        const QRect part(QPoint(left, top), QPoint(right - 1, bottom - 1));
        if (!rgb.rect().contains(part))
            throw FailureOf(
                QStringLiteral("The desktop's screenshot does not cover the screen %1").arg(o.name));
        parts.push_back({o.name, PartOf(rgb, part)});
    }
    return parts;
}

QString Failure(std::optional<uint> response, Stored now, bool mayHaveAsked) {
    const QString unanswered =
        QStringLiteral(
            "The desktop asked whether programs may take screenshots, and no answer came within "
            "%1 s, after which the desktop takes none: close the question if it is still shown (its "
            "answer is not kept), then choose \"Выделить область\" again and answer \"Allow\" within "
            "%1 s")
            .arg(QuestionBound.count() - 2);
    if (!response) {
        if (mayHaveAsked && now == Stored::Unset) return unanswered;
        return QStringLiteral("The desktop did not give the screenshot within %1 s")
            .arg((PictureBound + (mayHaveAsked ? QuestionBound : std::chrono::seconds(0))).count());
    }
    switch (*response) {
        case 0:
            return {};
        case 1:
            return QStringLiteral("The screenshot was cancelled");
        case 2:
            if (now == Stored::No) return QStringLiteral("The desktop refused the screenshot");
            if (mayHaveAsked && now == Stored::Unset) return unanswered;
            return QStringLiteral(
                "The desktop's screenshot service (xdg-desktop-portal) ended the request without a "
                "picture; try again, and if it goes on so, log out and in again to restart it");
        default:
            return QStringLiteral("The desktop's screenshot service gave an answer of its own (%1)")
                .arg(*response);
    }
}

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString Store = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");

// What the portal's permission store holds for us: xdg-desktop-portal keeps the
// answer to its question for programs outside a sandbox under the app id "".
Stored StoredNow() {
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        Store, QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), Store,
        QStringLiteral("Lookup"));
    lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lookup, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound")
                   ? Stored::Unset
                   : Stored::Unknown;
    if (reply.arguments().isEmpty()) return Stored::Unknown;
    QMap<QString, QStringList> apps;
    reply.arguments().first().value<QDBusArgument>() >> apps;
    const QStringList ours = apps.value(QString());
    if (ours.isEmpty()) return Stored::Unset;
    if (ours.first() == QLatin1String("yes")) return Stored::Yes;
    if (ours.first() == QLatin1String("no")) return Stored::No;
    return Stored::Unknown;
}

// One screenshot request, from the asking to the portal's answer, or to the portal
// leaving the bus, after which no answer can come.
class Request : public QObject {
    Q_OBJECT
public:
    bool given = false;
    uint response = 2;
    QVariantMap results;
    QString failed;  // the call failed, or the portal went
    std::function<void()> changed;

    Request()
        : bus_(QDBusConnection::sessionBus()),
          watch_(Service, bus_, QDBusServiceWatcher::WatchForUnregistration) {
        const QString token = QStringLiteral("tarnpixel%1").arg(QRandomGenerator::global()->generate());
        path_ = RequestPath(bus_.baseService(), token);
        connect(&watch_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            Fail(
                QStringLiteral("The desktop's screenshot service (xdg-desktop-portal) ended without an "
                               "answer"));
        });
        // Listening before asking: the answer may come before the call returns.
        if (!Listen(path_)) throw FailureOf(QStringLiteral("Cannot listen for the desktop's screenshot"));
        QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, ScreenshotInterface,
                                                           QStringLiteral("Screenshot"));
        call << QString()
             << QVariantMap{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("interactive"), false}};
        auto* reply = new QDBusPendingCallWatcher(bus_.asyncCall(call, 25000), this);
        connect(reply, &QDBusPendingCallWatcher::finished, this, &Request::Replied);
    }

    ~Request() override { Unlisten(); }

    bool Over() const { return given || !failed.isEmpty(); }

    // Withdrawn, so that no dialog is left waiting for an answer nobody hears.
    void Close(QDBus::CallMode mode) {
        QDBusMessage close =
            QDBusMessage::createMethodCall(Service, path_, RequestInterface, QStringLiteral("Close"));
        bus_.call(close, mode, 1000);
    }

public slots:
    void Response(uint code, const QVariantMap& values) {
        if (given) return;
        given = true;
        response = code;
        results = values;
        if (changed) changed();
    }

private:
    bool Listen(const QString& at) {
        return bus_.connect(Service, at, RequestInterface, QStringLiteral("Response"), this,
                            SLOT(Response(uint, QVariantMap)));
    }
    void Unlisten() {
        bus_.disconnect(Service, path_, RequestInterface, QStringLiteral("Response"), this,
                        SLOT(Response(uint, QVariantMap)));
    }
    void Fail(const QString& why) {
        if (Over()) return;
        failed = why;
        if (changed) changed();
    }
    void Replied(QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            Fail(
                QStringLiteral("The desktop's screenshot service failed: %1").arg(reply.error().message()));
            return;
        }
        // A portal older than the predicted path answers where its handle says.
        const QString handle = reply.value().path();
        if (!handle.isEmpty() && handle != path_ && !given) {
            Unlisten();
            path_ = handle;
            Listen(path_);
        }
    }

    QDBusConnection bus_;
    QDBusServiceWatcher watch_;
    QString path_;
};

// A request still open when the program is asked to end, kept until the windows are
// gone (FinishPendingGrabs), with its deadline.
struct Leftover {
    std::unique_ptr<Request> request;
    QDeadlineTimer deadline;
};
std::optional<Leftover>& Left() {
    static std::optional<Leftover> left;
    return left;
}

class PortalGrab : public ScreenGrabber {
public:
    QString Name() const override { return QStringLiteral("portal"); }

    std::vector<OutputPicture> Grab(const std::vector<Output>& outputs) override {
        const base::BusyWith capturing(base::Busy::Capturing);
        wayland::LeaveGnomeOverview();
        const QString file = PictureFile(Screenshot());
        QFile f(file);
        const bool opened = f.open(QIODevice::ReadOnly);
        const QByteArray bytes = opened ? f.readAll() : QByteArray();
        f.close();
        // Whatever it holds, it is ours to remove: GNOME leaves it in the user's
        // pictures, xdg-desktop-portal-wlr in a fixed /tmp/out.png.
        QFile::remove(file);
        if (!opened) throw FailureOf(QStringLiteral("Cannot read the desktop's screenshot %1").arg(file));
        QString why;
        const QImage picture = ReadPng(bytes, &why);
        if (picture.isNull())
            throw FailureOf(
                QStringLiteral("The desktop's screenshot %1 cannot be read: %2").arg(file, why));
        QRect desktop;
        for (const QScreen* s : QGuiApplication::screens()) desktop |= s->geometry();
        for (const Output& o : outputs) desktop |= o.logical;
        return Split(picture, desktop, outputs);
    }

private:
    // Asks for the screenshot and waits for the answer: its uri. The portal may first
    // ask the user, and takes an answer only within its bound; so do we.
    static QString Screenshot() {
        const bool mayAsk = StoredNow() != Stored::Yes;
        const std::chrono::milliseconds bound =
            PictureBound + (mayAsk ? QuestionBound : std::chrono::seconds(0));
        const QDeadlineTimer deadline(bound);
        wayland::GrabWait wait(bound);
        auto request = std::make_unique<Request>();
        request->changed = [&wait] { wait.Wake(); };
        // Past the question's bound, an unanswered question gets no answer any more.
        bool questionOver = false, looked = false, unanswered = false;
        QTimer question;
        question.setSingleShot(true);
        QObject::connect(&question, &QTimer::timeout, [&] {
            questionOver = true;
            wait.Wake();
        });
        if (mayAsk) question.start(QuestionBound);
        const auto over = [&] {
            if (request->Over()) return true;
            if (questionOver && !looked) {
                looked = true;
                unanswered = StoredNow() == Stored::Unset;
            }
            return unanswered;
        };
        const wayland::GrabWait::Outcome outcome = wait.Until(over);
        if (outcome == wayland::GrabWait::Ending) {
            // Told to end while the portal may still deliver: the request is kept
            // until the windows are gone, and its picture removed if one comes.
            request->changed = nullptr;
            Left() = Leftover{std::move(request), deadline};
            throw FailureOf(QStringLiteral("The program is ending"));
        }
        if (!request->failed.isEmpty()) throw FailureOf(request->failed);
        if (!request->given) {
            request->Close(QDBus::NoBlock);
            throw FailureOf(Failure(std::nullopt, StoredNow(), mayAsk));
        }
        const QString why =
            Failure(request->response, request->response == 2 ? StoredNow() : Stored::Unknown, mayAsk);
        if (!why.isEmpty()) throw FailureOf(why);
        const QString uri = request->results.value(QStringLiteral("uri")).toString();
        if (uri.isEmpty()) throw FailureOf(QStringLiteral("The desktop gave no screenshot"));
        return uri;
    }
};

}  // namespace
}  // namespace portal

void FinishPendingGrabs() {
    std::optional<portal::Leftover> left = std::move(portal::Left());
    portal::Left().reset();
    if (!left) return;
    portal::Request& request = *left->request;
    wayland::GrabWait wait(std::chrono::milliseconds(std::max<qint64>(0, left->deadline.remainingTime())));
    request.changed = [&wait] { wait.Wake(); };
    wait.Until([&] { return request.Over(); });
    if (!request.given) {
        if (request.failed.isEmpty()) request.Close(QDBus::Block);
        return;
    }
    if (request.response != 0) return;
    // A picture nobody will look at: GNOME wrote it into the user's folders. Only
    // the portal's own regular file goes, as after a grab.
    try {
        QFile::remove(portal::PictureFile(request.results.value(QStringLiteral("uri")).toString()));
    } catch (const base::Exception&) {
        // Not a local regular file: nothing of ours to remove.
    }
}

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
