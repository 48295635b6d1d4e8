"""Another program's window: shows a picture, and takes its time to repaint.

python3 slow_picture.py X Y PICTURE.png DELAY|never|answers

A window placed at X, Y as the user's choice (the window manager keeps it
there and frames it), with a magenta background. Whenever part of it is uncovered, the X server fills that
part with the background at once, and the picture comes back only DELAY
seconds after the last exposure, as in a program busy with something else. A
grab made before that shows magenta. Like the toolkits, it answers the window
manager's ping (_NET_WM_PING), and as a busy program does, only once it has
repainted. With "never", it paints its picture once and then answers
exposures by drawing nothing, as xedit does over an empty part, and knows no
ping, as the Xt programs do; with "answers", the same, but answering pings at
once. Prints "window ID" once it is mapped and "painted N" after each repaint.
"""

import ctypes
import select
import sys
import time

import numpy as np
from PIL import Image

from desktop import SetWindowAttributes, _ClientMessage

EXPOSE = 12
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
EXPOSURE_MASK = 1 << 15
CW_BACK_PIXEL = 1 << 1
US_POSITION = 1
CW_EVENT_MASK = 1 << 11
ZPIXMAP = 2
BACKGROUND = 0xFF00FF


class SizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long)] + [(n, ctypes.c_int) for n in (
        "x", "y", "width", "height", "min_width", "min_height", "max_width", "max_height",
        "width_inc", "height_inc", "min_aspect_x", "min_aspect_y", "max_aspect_x", "max_aspect_y",
        "base_width", "base_height", "win_gravity")]


def main():
    x, y, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    never = sys.argv[4] in ("never", "answers")
    pings_answered = sys.argv[4] != "never"
    delay = 0 if never else float(sys.argv[4])
    rgb = np.asarray(Image.open(path).convert("RGB"))
    h, w = rgb.shape[:2]
    # Z-pixmap, 32 bits per pixel, least significant byte first: B, G, R, unused.
    bgrx = np.zeros((h, w, 4), np.uint8)
    bgrx[..., 0], bgrx[..., 1], bgrx[..., 2] = rgb[..., 2], rgb[..., 1], rgb[..., 0]
    data = ctypes.create_string_buffer(bgrx.tobytes(), bgrx.nbytes)

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open the display")
    for name, res, args in [
            ("XDefaultScreen", ctypes.c_int, [ctypes.c_void_p]),
            ("XRootWindow", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_int]),
            ("XDefaultVisual", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
            ("XDefaultGC", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
            ("XConnectionNumber", ctypes.c_int, [ctypes.c_void_p]),
            ("XCreateWindow", ctypes.c_ulong,
             [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
              ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
              ctypes.POINTER(SetWindowAttributes)]),
            ("XMapWindow", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
            ("XSetWMNormalHints", None, [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(SizeHints)]),
            ("XCreateImage", ctypes.c_void_p,
             [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
              ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]),
            ("XPutImage", ctypes.c_int,
             [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
              ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]),
            ("XPending", ctypes.c_int, [ctypes.c_void_p]),
            ("XInternAtom", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
            ("XSetWMProtocols", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                               ctypes.c_int]),
            ("XSendEvent", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                          ctypes.c_void_p]),
            ("XNextEvent", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p]),
            ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int])]:
        getattr(x11, name).restype = res
        getattr(x11, name).argtypes = args

    screen = x11.XDefaultScreen(dpy)
    attrs = SetWindowAttributes(background_pixel=BACKGROUND, event_mask=EXPOSURE_MASK)
    win = x11.XCreateWindow(dpy, x11.XRootWindow(dpy, screen), x, y, w, h, 0, 24, 1,
                            x11.XDefaultVisual(dpy, screen),
                            CW_BACK_PIXEL | CW_EVENT_MASK, ctypes.byref(attrs))
    hints = SizeHints(flags=US_POSITION, x=x, y=y, width=w, height=h)
    x11.XSetWMNormalHints(dpy, win, ctypes.byref(hints))
    image = x11.XCreateImage(dpy, x11.XDefaultVisual(dpy, screen), 24, ZPIXMAP, 0, data, w, h, 32, 0)
    gc = x11.XDefaultGC(dpy, screen)
    root = x11.XRootWindow(dpy, screen)
    wm_protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    net_wm_ping = x11.XInternAtom(dpy, b"_NET_WM_PING", 0)
    protocols = (ctypes.c_ulong * 1)(net_wm_ping)
    if pings_answered:
        x11.XSetWMProtocols(dpy, win, protocols, 1)
    x11.XMapWindow(dpy, win)
    x11.XSync(dpy, 0)
    print("window", win, flush=True)

    event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
    fd = x11.XConnectionNumber(dpy)
    due = None
    painted = 0
    pings = []  # answered once the repaint is done

    def answer():
        for ping in pings:
            ping.window = root
            x11.XSendEvent(dpy, root, 0, SUBSTRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_REDIRECT_MASK,
                           ctypes.byref(ping))
        pings.clear()
        x11.XSync(dpy, 0)

    while True:
        while x11.XPending(dpy):
            x11.XNextEvent(dpy, event)
            kind = ctypes.c_int.from_buffer(event).value
            if kind == EXPOSE and not (never and painted):
                # The first picture comes at once; later ones keep the user waiting.
                due = time.monotonic() + (delay if painted else 0)
            elif kind == CLIENT_MESSAGE:
                message = _ClientMessage.from_buffer_copy(event)
                if message.message_type == wm_protocols and message.data[0] == net_wm_ping:
                    pings.append(message)
        if due is None and pings:
            answer()
        timeout = None if due is None else max(0.0, due - time.monotonic())
        if timeout is None or timeout > 0:
            select.select([fd], [], [], timeout)
            continue
        x11.XPutImage(dpy, win, gc, image, 0, 0, 0, 0, w, h)
        x11.XSync(dpy, 0)
        due = None
        painted += 1
        answer()
        print("painted", painted, flush=True)


if __name__ == "__main__":
    main()
