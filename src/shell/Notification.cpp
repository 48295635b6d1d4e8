#include "Notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

// GNOME shows no banner for a notice of low urgency, which is what Qt's tray
// message asks for.
constexpr uchar NormalUrgency = 1;

}  // namespace

void Notify(const QString& summary, const QString& body, int timeoutMs) {
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QCoreApplication::applicationName() << uint(0) << QString() << summary << body
           << QStringList() << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(NormalUrgency)}}
           << timeoutMs;
    QDBusConnection::sessionBus().call(notify, QDBus::NoBlock);
}
