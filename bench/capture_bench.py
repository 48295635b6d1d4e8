#!/usr/bin/python3
"""The grab of a 3840 x 2160 rectangle: from choosing "Выделить область" to the
overlay on the screen, and from the release to the editor on the screen with the
picture in it, against the floor (a fresh process taking one MIT-SHM GetImage of
the root, shm_floor.c) and `xwd -root` of the same screen in the same session; and
the program's memory after 50 captures against after one. Prints figures;
decides nothing."""

import ctypes
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import desktop  # noqa: E402
from overlay_bench import Pointer  # noqa: E402

BUILD = os.path.abspath(os.environ.get("BUILD", os.path.join(HERE, "..", "build")))
TARNPIXEL = os.path.join(BUILD, "tarnpixel")
FLOOR = os.path.join(BUILD, "bench", "shm_floor")
RUNS = int(os.environ.get("RUNS", "5"))  # with the compositor; without, all captures are timed
CAPTURES = int(os.environ.get("CAPTURES", "50"))
MARGIN = 40  # around the rectangle: the release lies inside the screen and off the tray
WIDTH, HEIGHT = 3840, 2160
# E.g. GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1048576 for the program, to
# tell the allocator's keeping of freed pictures from a leak.
ENV = {k: v for k, v in os.environ.items() if k == "GLIBC_TUNABLES"}


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class X(Pointer):
    """Pointer, buttons, one pixel and a window's map state, in this process."""

    def __init__(self, display):
        super().__init__(display)
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                ctypes.POINTER(WindowAttributes)]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]

    def button(self, down):
        self.t.XTestFakeButtonEvent(self.dpy, 1, int(down), 0)
        self.x.XSync(self.dpy, 0)

    def viewable(self, wid):
        a = WindowAttributes()
        return self.x.XGetWindowAttributes(self.dpy, wid, ctypes.byref(a)) and a.map_state == 2


def rss_kb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def darkened(c):
    """Black at opacity 100/255 over c, as the overlay shows it."""
    return tuple(round(v * 155 / 255) for v in c)


def near(a, b):
    return all(abs(int(p) - int(q)) <= 2 for p, q in zip(a, b))


def start_selection(d, app, x, probe):
    """Chooses "Выделить область" with a click of our own; the time from the click
    until the screen shows the overlay darkening `probe` (screen point, colour
    beneath)."""
    menu = app.open_menu()
    item = next(i for i in menu["children"] if i["name"] == "Выделить область")
    mx, my, mw, mh = menu["extents"]
    ix, iy, iw, ih = item["extents"]
    g = menu["window"]
    x.move(g["x"] + (ix - mx + iw // 2) * g["width"] // mw, g["y"] + (iy - my + ih // 2) * g["height"] // mh)
    want = darkened(probe[1])
    t0 = time.monotonic()
    x.button(True)
    x.button(False)
    while not near(x.pixel(*probe[0]), want):
        if time.monotonic() - t0 > 30:
            raise TimeoutError("the overlay did not show")
    return time.monotonic() - t0


def capture(d, app, x, probe, editor, marker):
    """One selection of the whole rectangle: the times from the menu click to the
    overlay on the screen and from the release until the editor is mapped and shows
    the picture's pixel at `marker` (screen point, colour)."""
    to_overlay = start_selection(d, app, x, probe)
    x.move(MARGIN, MARGIN)
    x.button(True)
    x.move(MARGIN + WIDTH // 2, MARGIN + HEIGHT // 2)
    x.move(MARGIN + WIDTH, MARGIN + HEIGHT)
    t0 = time.monotonic()
    x.button(False)
    def shown():
        if not x.viewable(editor):
            return False
        return marker is None or x.pixel(*marker[0]) == marker[1]
    while editor is None or not shown():
        if editor is None:
            editor = app.editor()
        if time.monotonic() - t0 > 30:
            raise TimeoutError("the editor did not show the picture")
    return to_overlay, time.monotonic() - t0, editor


def close_editor(d, app, editor, icon):
    d.close_request(editor)
    desktop.wait_for(lambda: app.windows() == [int(icon[0], 16)], "the editor to close")


def process_time(d, argv):
    t0 = time.monotonic()
    d.run(argv, check=True)
    return time.monotonic() - t0


def picture_place(d, editor, background):
    """Once the editor has painted the picture: where it shows the picture's first
    pixel, and a pixel well inside the picture whose colour differs from the
    screen's there without the editor (screen point, colour); else None."""
    g = d.geometry(editor)
    shot = d.screenshot()
    patch = background[MARGIN:MARGIN + 40, MARGIN:MARGIN + 40]
    corner = tuple(patch[0, 0])
    # The background repeats: a match where it shows the patch itself is no picture.
    at = next(((gx, gy) for gy in range(g["y"], g["y"] + 200) for gx in range(g["x"], g["x"] + 200)
               if tuple(shot[gy, gx]) == corner and (shot[gy:gy + 40, gx:gx + 40] == patch).all()
               and not (background[gy:gy + 40, gx:gx + 40] == patch).all()), None)
    if at is None:
        return None

    def source(px, py):
        return tuple(int(c) for c in background[py - at[1] + MARGIN, px - at[0] + MARGIN])
    marker = next(((px, py), source(px, py))
                  for py in range(at[1] + 300, at[1] + 500, 7) for px in range(at[0] + 300, at[0] + 500, 7)
                  if source(px, py) != tuple(int(c) for c in background[py, px]))
    return marker if tuple(int(c) for c in shot[marker[0][1], marker[0][0]]) == marker[1] else None


def median(values):
    return sorted(values)[len(values) // 2]


def spread(values):
    return "%.3f (%.3f-%.3f)" % (median(values), min(values), max(values))


def main():
    print("| figure | tarnpixel | SHM floor | xwd -root | ratio to floor |")
    print("|---|---|---|---|---|")
    for compositor in (False, True):
        with desktop.Desktop(width=WIDTH + 2 * MARGIN, height=HEIGHT + 2 * MARGIN,
                             compositor=compositor) as d:
            x = X(d.display)
            app = d.start_app(ENV, path=TARNPIXEL)
            icon = app.wait_idle()
            background = d.expected_background()
            # The overlay shows at the middle of the screen, away from the menu,
            # where the background is bright enough for the darkening to show.
            probe = next(((px, d.height // 2), tuple(int(c) for c in background[d.height // 2, px]))
                         for px in range(d.width // 2, d.width) if sum(background[d.height // 2, px]) > 300)
            # The editor opens at the top-left corner; the picture's first pixel
            # lies within its frame. Found from the first capture.
            _, _, editor = capture(d, app, x, probe, None, None)
            marker = desktop.wait_for(lambda: picture_place(d, editor, background), "the editor's picture")
            close_editor(d, app, editor, icon)
            rss = [rss_kb(app.pid)]
            overlay, release, floor, xwd = [], [], [], []
            for _ in range(RUNS if compositor else CAPTURES - 1):
                floor.append(process_time(d, [FLOOR]))
                xwd.append(process_time(d, ["xwd", "-root", "-silent", "-out", "/dev/null"]))
                a, b, _ = capture(d, app, x, probe, editor, marker)
                overlay.append(a)
                release.append(b)
                close_editor(d, app, editor, icon)
                rss.append(rss_kb(app.pid))
            f = median(floor)
            name = "with xcompmgr" if compositor else "no compositor"
            for what, times in (("menu to overlay", overlay), ("release to editor", release)):
                print("| %dx%d %s, %s, median of %d (s) | %s | %s | %s | %.2f |"
                      % (WIDTH, HEIGHT, what, name, len(times), spread(times), spread(floor),
                         spread(xwd), median(times) / f))
            if not compositor:
                print("| RSS after %d captures / after 1 (MB) | %.0f | %.0f | - | %.2f |"
                      % (CAPTURES, rss[-1] / 1024, rss[0] / 1024, rss[-1] / rss[0]))
            app.proc.terminate()
            app.wait()


if __name__ == "__main__":
    main()
