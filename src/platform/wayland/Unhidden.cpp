#include "Unhidden.h"

#include <QByteArray>
#include <QWindow>

namespace platform::wayland {

void CreateUnhidden(QWindow* window) {
    // Qt reads it as it makes the platform window: set for that alone.
    static const char name[] = "QT_WAYLAND_FRAME_CALLBACK_TIMEOUT";
    const bool had = qEnvironmentVariableIsSet(name);
    const QByteArray before = qgetenv(name);
    qputenv(name, "0");
    window->create();
    if (had)
        qputenv(name, before);
    else
        qunsetenv(name);
}

}  // namespace platform::wayland
