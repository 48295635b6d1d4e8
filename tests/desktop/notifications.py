"""A desktop notification service that only takes notes: notifications.py OUTFILE.

Owns org.freedesktop.Notifications on the session bus and appends one JSON
line per Notify call to OUTFILE (application name, icon, summary, body,
actions, hints, expiry; a hint's value as JSON has it, bytes as a number).
Prints "ready" once the name is owned.
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    out = open(sys.argv[1], "a", buffering=1)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    count = [0]

    def call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, _, icon, summary, body, actions, hints, timeout = params.unpack()
            hints = {k: v if isinstance(v, (bool, int, float, str)) else repr(v) for k, v in hints.items()}
            out.write(json.dumps(dict(app=app, icon=icon, summary=summary, body=body, actions=actions,
                                      hints=hints, timeout=timeout), ensure_ascii=False) + "\n")
            count[0] += 1
            invocation.return_value(GLib.Variant("(u)", (count[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("notes", "tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def acquired(connection, name):
        print("ready", flush=True)

    def bus(connection, name):
        connection.register_object("/org/freedesktop/Notifications", info, call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, bus, acquired, lambda *a: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
