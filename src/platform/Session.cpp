#include "Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <cstdlib>

namespace platform {

namespace {

Session& Current() {
    static Session session;
    return session;
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

bool WaylandSession(const Environment& env) {
    const auto display = env("WAYLAND_DISPLAY");
    if (display && !display->empty()) return true;
    return env("XDG_SESSION_TYPE") == std::optional<std::string>("wayland");
}

bool HasWaylandPlatform(const QStringList& platformFolders) {
    for (const QString& folder : platformFolders)
        if (!QDir(folder).entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
            return true;
    return false;
}

QStringList PlatformFolders() {
    QStringList folders;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QLatin1String("/platforms");
    if (const auto extra = ProcessEnvironment("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << QString::fromStdString(*extra);
    return folders;
}

std::string ChooseQtPlatform(const Environment& env, const QStringList& platformFolders) {
    const auto chosen = env("QT_QPA_PLATFORM");
    if (chosen && !chosen->empty()) return {};  // the user's choice stands
    if (!WaylandSession(env)) return {};
    if (!HasWaylandPlatform(platformFolders))
        return "This is a Wayland session, and Qt's Wayland platform is not installed: "
               "install the package qt6-wayland.";
    qputenv("QT_QPA_PLATFORM", "wayland");
    return {};
}

void LoadSession() {
    Session session;
    session.wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (session.wayland) session.grabber = FindGrabber();
    LoadSession(std::move(session));
}

void LoadSession(Session session) { Current() = std::move(session); }

const Session& CurrentSession() { return Current(); }

}  // namespace platform
