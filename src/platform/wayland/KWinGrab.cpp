// KDE Plasma: each output's pixels from KWin's ScreenShot2 interface, raw over a pipe,
// without a dialog. KWin grants it to programs whose installed menu entry names the
// interface in X-KDE-DBUS-Restricted-Interfaces.
#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <cerrno>

#include "GrabWait.h"
#include "Grabbers.h"
#include "KWinPicture.h"
#include "base/Busy.h"
#include "base/Exception.h"

namespace platform::wayland {

namespace {

const QString Service = QStringLiteral("org.kde.KWin");
const QString Path = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString Interface = QStringLiteral("org.kde.KWin.ScreenShot2");

// KWin takes 55–68 ms for a 1920 × 1080 output; a compositor that hangs must not hang
// the program.
constexpr int OutputBound = 10000;  // ms
// The question at start-up whether KWin offers the interface.
constexpr int AskBound = 3000;  // ms

[[noreturn]] void Fail(const QString& why) {
    throw base::Exception("EScreenGrab", ("The screen could not be taken: " + why).toStdString());
}

// Both ends of a pipe, closed when they go out of scope.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            Fail(QStringLiteral("no pipe for KWin's pixels (%1)").arg(qt_error_string(errno)));
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        CloseWrite();
        if (read >= 0) close(read);
    }
    void CloseWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// Reads what the pipe holds now into `bytes`, without waiting; false at its end or on
// a failure.
bool ReadAvailable(int fd, QByteArray* bytes) {
    constexpr qsizetype Chunk = 1 << 20;
    for (;;) {
        const qsizetype had = bytes->size();
        bytes->resize(had + Chunk);
        const ssize_t n = ::read(fd, bytes->data() + had, Chunk);
        bytes->resize(had + qMax<ssize_t>(n, 0));
        if (n > 0) continue;
        return n < 0 && (errno == EINTR || errno == EAGAIN);
    }
}

// The bytes the reply announces: all rows at their full stride.
qint64 Announced(const QVariantMap& reply) {
    const qint64 stride = reply.value(QStringLiteral("stride")).toLongLong();
    const qint64 height = reply.value(QStringLiteral("height")).toLongLong();
    if (stride <= 0 || height <= 0 || stride > wayland::KWinMostBytes / height) return 0;
    return stride * height;
}

class KWinGrab : public ScreenGrabber {
public:
    QString Name() const override { return QStringLiteral("kwin"); }

    std::vector<OutputPicture> Grab(const std::vector<Output>& outputs) override {
        const base::BusyWith capturing(base::Busy::Capturing);
        std::vector<OutputPicture> pictures;
        for (const Output& o : outputs) pictures.push_back({o.name, GrabOutput(o.name)});
        return pictures;
    }

private:
    static QImage GrabOutput(const QString& name) {
        wayland::GrabWait wait{std::chrono::milliseconds(OutputBound)};
        Pipe pipe;
        fcntl(pipe.read, F_SETFL, fcntl(pipe.read, F_GETFL) | O_NONBLOCK);
        QDBusMessage call =
            QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CaptureScreen"));
        const QVariantMap options{{QStringLiteral("include-cursor"), false},
                                  {QStringLiteral("native-resolution"), true}};
        call << name << options << QVariant::fromValue(QDBusUnixFileDescriptor(pipe.write));
        // KWin writes the pixels while or after it replies: the pipe is read while the
        // reply is awaited, then up to the size the reply announces or the pipe's end.
        QByteArray bytes;
        bool open = true;
        QSocketNotifier readable(pipe.read, QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, [&] {
            open = ReadAvailable(pipe.read, &bytes);
            readable.setEnabled(open);
            wait.Wake();
        });
        QVariantMap description;
        {
            QDBusPendingCallWatcher reply(QDBusConnection::sessionBus().asyncCall(call, OutputBound));
            QObject::connect(&reply, &QDBusPendingCallWatcher::finished, [&wait] { wait.Wake(); });
            // Only KWin is to write: our copies of the write end go, the message's now and
            // the pending call's with it at the end of this block.
            call = QDBusMessage();
            pipe.CloseWrite();
            const wayland::GrabWait::Outcome outcome = wait.Until([&] { return reply.isFinished(); });
            if (outcome == wayland::GrabWait::Ending) Fail(QStringLiteral("the program is ending"));
            if (outcome == wayland::GrabWait::TimedOut)
                Fail(QStringLiteral("KWin gave no picture of the screen %1 within %2 s")
                         .arg(name)
                         .arg(OutputBound / 1000));
            const QDBusPendingReply<QVariantMap> answer = reply;
            if (answer.isError())
                Fail(QStringLiteral("%1 (screen %2)")
                         .arg(wayland::KWinRefusal(answer.error().name(), answer.error().message()), name));
            description = answer.value();
        }
        const qint64 announced = Announced(description);
        const wayland::GrabWait::Outcome outcome =
            wait.Until([&] { return !open || bytes.size() >= announced; });
        if (outcome == wayland::GrabWait::Ending) Fail(QStringLiteral("the program is ending"));
        if (outcome == wayland::GrabWait::TimedOut)
            Fail(QStringLiteral("KWin sent no whole picture of the screen %1 within %2 s")
                     .arg(name)
                     .arg(OutputBound / 1000));
        QString why;
        QImage picture = wayland::KWinPicture(description, bytes, &why);
        if (picture.isNull()) Fail(QStringLiteral("%1 (screen %2)").arg(why, name));
        return picture;
    }
};

// KWin offers the interface when the object answers for its version.
bool Offered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(Service)) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        Service, Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << Interface << QStringLiteral("Version");
    const QDBusMessage answer = bus.call(ask, QDBus::Block, AskBound);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    bool ok = false;
    const uint version = answer.arguments().first().value<QDBusVariant>().variant().toUInt(&ok);
    return ok && version >= 1;
}

}  // namespace

std::unique_ptr<ScreenGrabber> KWinGrabber() {
    if (!Offered()) return nullptr;
    return std::make_unique<KWinGrab>();
}

}  // namespace platform::wayland
