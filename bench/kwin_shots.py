"""KWin's ScreenShot2 for wayland_bench.py, one request a line on stdin:

- `screen NAME...`: CaptureScreen of each output in turn, all its pixels read
  from the pipe; answers the seconds that took (the calls alone, no process
  start);
- `area X Y W H`: CaptureArea of that rectangle; answers its pixels as RGB hex.

KWin grants the interface by the caller's executable: run it with the KWin
session's authorised copy of the interpreter (kwin.KWin.shooter), as the
session's user.
"""

import os
import sys
import time

from gi.repository import Gio, GLib

OPTIONS = {"include-cursor": GLib.Variant("b", False), "native-resolution": GLib.Variant("b", True)}


def capture(bus, method, signature, args):
    """(width, height, BGRA rows with their stride) of one call."""
    read, write = os.pipe()
    fds = Gio.UnixFDList.new_from_array([write])  # takes the write end over
    try:
        reply, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", method,
            GLib.Variant(signature, args + (OPTIONS, 0)), GLib.VariantType("(a{sv})"),
            Gio.DBusCallFlags.NONE, 20000, fds, None)
        del fds
        r = reply.unpack()[0]
        size = r["stride"] * r["height"]
        data = bytearray()
        while len(data) < size:
            chunk = os.read(read, size - len(data))
            if not chunk:
                raise RuntimeError("KWin sent %d of %d bytes" % (len(data), size))
            data += chunk
        return r["width"], r["height"], r["stride"], data
    finally:
        os.close(read)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        try:
            if words[0] == "screen":
                t0 = time.monotonic()
                for name in words[1:]:
                    capture(bus, "CaptureScreen", "(sa{sv}h)", (name,))
                print("%.6f" % (time.monotonic() - t0), flush=True)
            else:
                x, y, w, h = (int(v) for v in words[1:])
                width, height, stride, data = capture(bus, "CaptureArea", "(iiuua{sv}h)", (x, y, w, h))
                rgb = bytearray(width * height * 3)
                for row in range(height):
                    bgra = data[row * stride:row * stride + width * 4]
                    line_rgb = rgb[row * width * 3:(row + 1) * width * 3]
                    line_rgb[0::3], line_rgb[1::3], line_rgb[2::3] = bgra[2::4], bgra[1::4], bgra[0::4]
                    rgb[row * width * 3:(row + 1) * width * 3] = line_rgb
                print("%d %d %s" % (width, height, rgb.hex()), flush=True)
        except (GLib.Error, RuntimeError) as e:
            print("error %s" % e, flush=True)


if __name__ == "__main__":
    main()
