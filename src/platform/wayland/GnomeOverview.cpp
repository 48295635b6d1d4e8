#include "GnomeOverview.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTimer>

#include "GrabWait.h"
#include "base/Exception.h"

namespace platform::wayland {

namespace {

const QString Shell = QStringLiteral("org.gnome.Shell");
const QString ShellPath = QStringLiteral("/org/gnome/Shell");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString Active = QStringLiteral("OverviewActive");

// The shell hides the overview in a quarter of a second.
constexpr std::chrono::milliseconds Bound(3000);

// Whether the overview is up; false where no GNOME shell answers.
bool Open() {
    QDBusMessage get = QDBusMessage::createMethodCall(Shell, ShellPath, Properties, QStringLiteral("Get"));
    get << Shell << Active;
    get.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

[[noreturn]] void Fail() {
    throw base::Exception("EScreenGrab",
                          "The Activities overview is open, and the screenshot would be of it: leave it "
                          "(Esc) and choose \"Выделить область\" again");
}

}  // namespace

void LeaveGnomeOverview() {
    if (!Open()) return;
    QDBusMessage set = QDBusMessage::createMethodCall(Shell, ShellPath, Properties, QStringLiteral("Set"));
    set << Shell << Active << QVariant::fromValue(QDBusVariant(false));
    if (QDBusConnection::sessionBus().call(set, QDBus::Block, 2000).type() != QDBusMessage::ReplyMessage)
        Fail();
    // It counts as closed once it has gone from the screen.
    GrabWait wait(Bound);
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&wait] { wait.Wake(); });
    look.start(50);
    if (wait.Until([] { return !Open(); }) != GrabWait::Done) Fail();
}

}  // namespace platform::wayland
