"""The Screenshot portal alone, for wayland_bench.py: one request a line on stdin.

- `shot`: one non-interactive Screenshot request, from the call to the
  portal's answer and the file it names read whole (not decoded) and removed;
  answers the seconds that took, timed here (no process start), or `error ...`.

Run as the session's user, whose permission store lets programs outside a
sandbox take screenshots (gnome.Gnome sets it).
"""

import os
import sys
import time
import urllib.parse

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
BOUND = 20  # seconds for one answer


def shot(bus, number):
    token = "bench%d_%d" % (os.getpid(), number)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    request = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
    answer = {}
    loop = GLib.MainLoop()

    def response(_bus, _sender, _path, _interface, _signal, parameters):
        answer["code"], answer["results"] = parameters.unpack()
        loop.quit()
    # Listening before asking: the answer may come before the call returns.
    subscription = bus.signal_subscribe(SERVICE, "org.freedesktop.portal.Request", "Response", request, None,
                                        Gio.DBusSignalFlags.NONE, response)
    try:
        t0 = time.monotonic()
        bus.call_sync(SERVICE, PATH, "org.freedesktop.portal.Screenshot", "Screenshot",
                      GLib.Variant("(sa{sv})", ("", {"handle_token": GLib.Variant("s", token),
                                                     "interactive": GLib.Variant("b", False)})),
                      GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, BOUND * 1000, None)
        if "code" not in answer:
            GLib.timeout_add_seconds(BOUND, loop.quit)
            loop.run()
        if answer.get("code") != 0:
            raise RuntimeError("the portal answered %r" % (answer.get("code"),))
        path = urllib.parse.unquote(urllib.parse.urlparse(answer["results"]["uri"]).path)
        with open(path, "rb") as f:
            f.read()
        os.unlink(path)
        return time.monotonic() - t0
    finally:
        bus.signal_unsubscribe(subscription)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    print("ready", flush=True)
    for number, line in enumerate(sys.stdin):
        try:
            if line.split() != ["shot"]:
                raise RuntimeError("unknown request %r" % line.strip())
            print("%.6f" % shot(bus, number), flush=True)
        except (GLib.Error, RuntimeError, KeyError, OSError) as e:
            print("error %s" % e, flush=True)


if __name__ == "__main__":
    main()
