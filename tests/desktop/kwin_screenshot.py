"""What an output of KWin shows, through KWin's ScreenShot2: kwin_screenshot.py NAME

Writes the output's own device pixels to stdout as a binary PPM, without the
cursor. KWin grants the interface by the caller's executable, so the tests run
this with a copy of the interpreter that a menu entry of the tests names
(kwin.py sets it up).
"""

import os
import sys

from gi.repository import Gio, GLib


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    read, write = os.pipe()
    fds = Gio.UnixFDList.new_from_array([write])  # takes the write end over
    options = {"include-cursor": GLib.Variant("b", False), "native-resolution": GLib.Variant("b", True)}
    try:
        reply, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureScreen",
            GLib.Variant("(sa{sv}h)", (sys.argv[1], options, 0)), GLib.VariantType("(a{sv})"),
            Gio.DBusCallFlags.NONE, 20000, fds, None)
    except GLib.Error as e:
        sys.exit("kwin_screenshot: %s" % e.message)
    del fds
    r = reply.unpack()[0]
    if r.get("type") != "raw" or r.get("format") not in (4, 5, 6):  # QImage's 32-bit BGRA in memory
        sys.exit("kwin_screenshot: unexpected reply %r" % r)
    width, height, stride = r["width"], r["height"], r["stride"]
    data = bytearray()
    while len(data) < stride * height:
        chunk = os.read(read, stride * height - len(data))
        if not chunk:
            sys.exit("kwin_screenshot: KWin sent %d of %d bytes" % (len(data), stride * height))
        data += chunk
    out = bytearray(b"P6\n%d %d\n255\n" % (width, height))
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        out += rgb
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
