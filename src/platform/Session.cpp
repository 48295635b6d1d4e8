/*
 * Decides which platform Qt should start on and holds the one session the program then uses.
 * ChooseQtPlatform works from the environment before the application object exists; LoadSession
 * later reads the platform Qt really took and builds the matching session. CurrentSession hands
 * out that shared session, loading it on first use.
 */
#include "Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <cstdlib>

#include "qt/Session.h"
#include "wayland/Session.h"
#include "x11/Session.h"

namespace platform {

namespace {

std::optional<Session>& Current() {
    static std::optional<Session> session;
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
    // An unset variable compares unequal here, so it counts as no Wayland session.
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
    // Qt reads this variable when the application object is made, so setting it later would have
    // no effect.
    qputenv("QT_QPA_PLATFORM", "wayland");
    return {};
}

void LoadSession() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        LoadSession(x11::NewSession());
    else if (platform.startsWith(QLatin1String("wayland")))
        LoadSession(wayland::NewSession());
    else
        LoadSession(qt::NewSession());
}

void LoadSession(Session session) { Current() = std::move(session); }

// A later LoadSession replaces what lies behind this reference and destroys the old screen,
// windows and clipboard, so don't keep pointers to them across it.
const Session& CurrentSession() {
    if (!Current()) LoadSession();
    return *Current();
}

}  // namespace platform
