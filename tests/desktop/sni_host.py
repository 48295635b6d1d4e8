"""A StatusNotifier host that draws nothing: sni_host.py.

Owns a host name on the session bus and registers it with the watcher, which
is all a program needs to see that a tray is there; tests read and drive the
items over D-Bus themselves, as a host does. Prints "ready" once registered.
"""

import os
import sys

from gi.repository import Gio, GLib


def main():
    name = "org.kde.StatusNotifierHost-%d" % os.getpid()

    def acquired(connection, _):
        connection.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                             "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
                             GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 20000, None)
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, None, acquired,
                     lambda *a: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
