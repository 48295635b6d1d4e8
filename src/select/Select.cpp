#include "Select.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "SelectBus.h"

namespace {

constexpr int WaitMs = 10000;  // for the program to come up, and for an answer
constexpr int PollMs = 50;

QDBusMessage Call(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(selectbus::Service, selectbus::Path,
                                                       selectbus::Interface, selectbus::Method);
    call.setAutoStartService(false);  // we start it ourselves, detached
    return bus.call(call, QDBus::Block, WaitMs);
}

bool NobodyOwnsTheName(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"));
}

bool Answered(const QDBusMessage& reply, QString& why) {
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    if (reply.errorName().startsWith(QLatin1String(selectbus::ErrorPrefix))) {
        why = reply.errorMessage();  // a reason of its own, in one line
        return false;
    }
    why = QStringLiteral("tarnpixel did not take the request: %1: %2")
              .arg(reply.errorName(), reply.errorMessage());
    return false;
}

// The tarnpixel installed beside this program, else the one on the PATH.
QString Program() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnpixel");
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable()) return beside;
    return QStandardPaths::findExecutable(QStringLiteral("tarnpixel"));
}

bool Start(QString& why) {
    const QString program = Program();
    if (program.isEmpty()) {
        why = QStringLiteral("tarnpixel is not running, and no tarnpixel program was found");
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setStandardInputFile(QProcess::nullDevice());
    // A new session of its own: it outlives this program and its terminal.
    if (!process.startDetached()) {
        why = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

bool WaitForService(QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.interface();
    const QDeadlineTimer deadline(WaitMs);
    while (!names->isServiceRegistered(QString::fromLatin1(selectbus::Service))) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(PollMs);
    }
    return true;
}

}  // namespace

bool RequestSelection(QString& why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = QStringLiteral("no D-Bus session bus: %1").arg(bus.lastError().message());
        return false;
    }
    const QDBusMessage reply = Call(bus);
    if (!NobodyOwnsTheName(reply)) return Answered(reply, why);
    if (!Start(why)) return false;
    if (!WaitForService(bus)) {
        why = QStringLiteral("tarnpixel was started but did not come up on the session bus within %1 s")
                  .arg(WaitMs / 1000);
        return false;
    }
    return Answered(Call(bus), why);
}
