#include "Select.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>

#include "SelectBus.h"

namespace {

constexpr int WaitMs = 10000;  // for the program to come up on the bus
constexpr int PollMs = 50;

QDBusMessage Call(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(selectbus::Service, selectbus::Path,
                                                       selectbus::Interface, selectbus::Method);
    call.setAutoStartService(false);  // we start it ourselves, detached
    return bus.call(call, QDBus::Block, selectbus::AnswerWithinMs);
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

// Our descriptors beyond the standard ones, our caller's among them, stay with us
// and do not pass on to the programs we start.
void KeepDescriptorsFromPrograms() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A kernel without that (before 5.11): one by one.
    DIR* open = ::opendir("/proc/self/fd");
    if (!open) return;
    const int own = ::dirfd(open);
    while (const dirent* entry = ::readdir(open)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(open);
}

bool Start(QString& why) {
    const QString program = Program();
    if (program.isEmpty()) {
        why = QStringLiteral("tarnpixel is not running, and no tarnpixel program was found");
        return false;
    }
    // It holds nothing of our caller's: one that reads our output to its end
    // (x=$(tarnpixel-select), or through a pipe) would wait for the program's end,
    // and its messages would go to a reader that may be gone.
    KeepDescriptorsFromPrograms();
    QProcess process;
    process.setProgram(program);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A new session of its own: it outlives this program and its terminal.
    if (!process.startDetached()) {
        why = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

bool Offered(QDBusConnection& bus) {
    return bus.interface()->isServiceRegistered(QString::fromLatin1(selectbus::Service));
}

bool WaitForService(QDBusConnection& bus) {
    const QDeadlineTimer deadline(WaitMs);
    while (!Offered(bus)) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(PollMs);
    }
    return true;
}

// Our turn at starting the program, in the bus's queue for a name: however many
// selectors run at once, one starts it and the others find it on the bus. The bus
// hands the turn on when its holder gives it up or ends.
class StartTurn {
public:
    explicit StartTurn(QDBusConnection& bus) : bus_(bus) {
        queued_ = bus_.interface()
                      ->registerService(name_, QDBusConnectionInterface::QueueService,
                                        QDBusConnectionInterface::DontAllowReplacement)
                      .isValid();
    }
    ~StartTurn() {
        if (queued_) bus_.interface()->unregisterService(name_);
    }
    StartTurn(const StartTurn&) = delete;
    StartTurn& operator=(const StartTurn&) = delete;

    // Each turn before ours ends within the wait for its program.
    bool Wait(QString& why) {
        if (!queued_) {
            why = QStringLiteral("cannot queue on the session bus: %1").arg(bus_.lastError().message());
            return false;
        }
        const QDeadlineTimer deadline(2 * WaitMs);
        while (bus_.interface()->serviceOwner(name_).value() != bus_.baseService()) {
            if (deadline.hasExpired()) {
                why = QStringLiteral(
                          "another tarnpixel-select is starting tarnpixel, and it did not "
                          "come up within %1 s")
                          .arg(2 * WaitMs / 1000);
                return false;
            }
            QThread::msleep(PollMs);
        }
        return true;
    }

private:
    QDBusConnection& bus_;
    const QString name_ = QString::fromLatin1(selectbus::StartTurn);
    bool queued_ = false;
};

}  // namespace

bool RequestSelection(QString& why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = QStringLiteral("no D-Bus session bus: %1").arg(bus.lastError().message());
        return false;
    }
    const QDBusMessage reply = Call(bus);
    if (!NobodyOwnsTheName(reply)) return Answered(reply, why);
    {
        StartTurn turn(bus);
        if (!turn.Wait(why)) return false;
        // Another selector may have started it while we waited for our turn.
        if (!Offered(bus)) {
            if (!Start(why)) return false;
            if (!WaitForService(bus)) {
                why = QStringLiteral(
                          "tarnpixel was started but did not come up on the session bus within %1 s")
                          .arg(WaitMs / 1000);
                return false;
            }
        }
    }
    return Answered(Call(bus), why);
}
