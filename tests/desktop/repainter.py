"""Another program's window that repaints itself all the time, as a video does.

python3 repainter.py X Y WIDTH HEIGHT

A window placed at X, Y as the user's choice, filled 60 times a second with one
colour after another over all of it. Prints "window ID" once it is mapped.
"""

import ctypes
import sys
import time

from desktop import SetWindowAttributes

US_POSITION = 1
COLOURS = (0x204080, 0x806020, 0x208040)


class SizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long)] + [(n, ctypes.c_int) for n in (
        "x", "y", "width", "height", "min_width", "min_height", "max_width", "max_height",
        "width_inc", "height_inc", "min_aspect_x", "min_aspect_y", "max_aspect_x", "max_aspect_y",
        "base_width", "base_height", "win_gravity")]


def main():
    x, y, w, h = (int(a) for a in sys.argv[1:5])
    x11 = ctypes.CDLL("libX11.so.6")
    for name, res, args in [
            ("XOpenDisplay", ctypes.c_void_p, [ctypes.c_char_p]),
            ("XDefaultScreen", ctypes.c_int, [ctypes.c_void_p]),
            ("XRootWindow", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_int]),
            ("XDefaultGC", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
            ("XCreateWindow", ctypes.c_ulong,
             [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
              ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
              ctypes.POINTER(SetWindowAttributes)]),
            ("XSetWMNormalHints", None, [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(SizeHints)]),
            ("XMapWindow", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
            ("XSetForeground", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]),
            ("XFillRectangle", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_uint, ctypes.c_uint]),
            ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int])]:
        getattr(x11, name).restype = res
        getattr(x11, name).argtypes = args
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open the display")
    screen = x11.XDefaultScreen(dpy)
    attrs = SetWindowAttributes(background_pixel=COLOURS[0])
    win = x11.XCreateWindow(dpy, x11.XRootWindow(dpy, screen), x, y, w, h, 0, 0, 1, None,
                            1 << 1, ctypes.byref(attrs))  # CWBackPixel; the root's depth and visual
    hints = SizeHints(flags=US_POSITION, x=x, y=y, width=w, height=h)
    x11.XSetWMNormalHints(dpy, win, ctypes.byref(hints))
    x11.XMapWindow(dpy, win)
    x11.XSync(dpy, 0)
    print("window", win, flush=True)
    gc = x11.XDefaultGC(dpy, screen)
    frame = 0
    while True:
        frame += 1
        x11.XSetForeground(dpy, gc, COLOURS[frame % len(COLOURS)])
        x11.XFillRectangle(dpy, win, gc, 0, 0, w, h)
        x11.XSync(dpy, 0)
        time.sleep(1 / 60)


if __name__ == "__main__":
    main()
