"""A Screenshot portal that answers as it is told: fake_portal.py MODE PICTURE.

Owns org.freedesktop.portal.Desktop on the session bus with the Screenshot
interface (version 1). Each request is answered on the Request path the
caller's name and handle_token predict, by the Response signal:

- "early": success with a uri of a fresh copy of PICTURE, the signal sent
  before the method's reply (a fast portal may do so);
- "late": the same, the signal a moment after the reply;
- "elsewhere": the same, but on a path of its own that only the reply names
  (portals older than the token rule);
- "cancelled", "refused": response 1 or 2, no results;
- "failed": response 2 though screenshots are allowed (the desktop's side of
  the portal failed);
- "gone": no answer: the portal leaves the bus after its reply;
- "link": success with a uri naming a symbolic link to PICTURE's copy.

It also owns the permission store (org.freedesktop.impl.portal.PermissionStore),
whose screenshot table says "no" for the program in the mode "refused", else
"yes".

Prints "ready" once the names are owned; writes the uri it answered (or "-")
to standard output, one line a request.
"""

import os
import shutil
import sys
import tempfile

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

STORE = """
<node>
  <interface name="org.freedesktop.impl.portal.PermissionStore">
    <method name="Lookup">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sas}" direction="out"/><arg type="v" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    mode, picture = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="fake-portal-")
    count = [0]

    def respond(conn, path, code, results):
        conn.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (code, results)))

    def call(conn, sender, path, interface, method, params, invocation):
        _, options = params.unpack()
        count[0] += 1
        request = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), options.get("handle_token", "t"))
        if mode == "elsewhere":
            request = "/org/freedesktop/portal/desktop/request/other/%d" % count[0]
        results, code, uri = {}, 0, "-"
        if mode in ("cancelled", "refused", "failed"):
            code = 1 if mode == "cancelled" else 2
        else:
            copy = os.path.join(folder, "Screenshot-%d.png" % count[0])
            shutil.copy(picture, copy)
            if mode == "link":
                os.symlink(copy, copy + ".link.png")
                copy += ".link.png"
            uri = GLib.filename_to_uri(copy, None)
            results = {"uri": GLib.Variant("s", uri)}
        print(uri, flush=True)
        if mode == "gone":
            invocation.return_value(GLib.Variant("(o)", (request,)))
            GLib.timeout_add(50, lambda: loop.quit() and False)
            return
        if mode == "early":
            respond(conn, request, code, results)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        if mode != "early":
            GLib.timeout_add(50, lambda: respond(conn, request, code, results) and False)

    def get(conn, sender, path, interface, name):
        return GLib.Variant("u", 1)

    def lookup(conn, sender, path, interface, method, params, invocation):
        answer = "no" if mode == "refused" else "yes"
        invocation.return_value(GLib.Variant("(a{sas}v)", ({"": [answer]}, GLib.Variant("b", False))))

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.register_object("/org/freedesktop/portal/desktop", Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0],
                        call, get, None)
    loop = GLib.MainLoop()
    owned = []

    def own(name, connection):
        def acquired(*_):
            owned.append(name)
            if len(owned) == 2:
                print("ready", flush=True)
        Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())

    # The store on a connection of its own: it stays when the portal leaves.
    store = Gio.DBusConnection.new_for_address_sync(
        Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    store.register_object("/org/freedesktop/impl/portal/PermissionStore",
                          Gio.DBusNodeInfo.new_for_xml(STORE).interfaces[0], lookup, None, None)
    own("org.freedesktop.impl.portal.PermissionStore", store)
    own("org.freedesktop.portal.Desktop", bus)
    loop.run()


if __name__ == "__main__":
    main()
