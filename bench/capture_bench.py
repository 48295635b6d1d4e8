#!/usr/bin/python3
"""The grab of a screen-sized rectangle (1920 x 1080 and 3840 x 2160, without and
with xcompmgr): from choosing "Выделить область" to the overlay on the screen, and
from the release to the editor on the screen with the picture in it, against the
floor (a fresh process taking one MIT-SHM GetImage of the root, shm_floor.c) and
`xwd -root` of the same screen in the same session; and the program's memory once
it has been idle a while after a capture against idle after start, with the
capture after that against one right after the last. Prints figures; decides
nothing."""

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
RUNS = int(os.environ.get("RUNS", "5"))  # timed captures on each desktop
SIZES = [tuple(int(v) for v in s.split("x")) for s in os.environ.get("SIZES", "1920x1080,3840x2160").split(",")]
COMPOSITORS = [c == "xcompmgr" for c in os.environ.get("COMPOSITORS", "none,xcompmgr").split(",")]
# Idle periods (of IDLE seconds each) after which the memory and the next capture are taken,
# on the last size without a compositor; 0 for none.
IDLE_RUNS = int(os.environ.get("IDLE_RUNS", "3"))
IDLE = float(os.environ.get("IDLE", "35"))
SETTLE = float(os.environ.get("SETTLE", "0.3"))  # seconds from the menu on the screen to the click
MARGIN = 40  # around the rectangle: the release lies inside the screen and off the tray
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
    # As a person takes a moment to reach the item: the menu's accessibility news
    # (the fixture reads it) is over by then.
    time.sleep(SETTLE)
    t0 = time.monotonic()
    x.button(True)
    x.button(False)
    while not near(x.pixel(*probe[0]), want):
        if time.monotonic() - t0 > 30:
            raise TimeoutError("the overlay did not show")
    return time.monotonic() - t0


def capture(d, app, x, probe, editor, marker, size):
    """One selection of the whole rectangle of `size`: the times from the menu click
    to the overlay on the screen and from the release until the editor is mapped and
    shows the picture's pixel at `marker` (screen point, colour)."""
    width, height = size
    to_overlay = start_selection(d, app, x, probe)
    x.move(MARGIN, MARGIN)
    x.button(True)
    x.move(MARGIN + width // 2, MARGIN + height // 2)
    x.move(MARGIN + width, MARGIN + height)
    t0 = time.monotonic()
    x.button(False)
    if marker is None:  # the first: the editor once mapped
        editor = app.editor()
        while not x.viewable(editor):
            pass
    else:  # the picture's pixel, where the screen without the editor shows another
        while x.pixel(*marker[0]) != marker[1]:
            if time.monotonic() - t0 > 30:
                raise TimeoutError("the editor did not show the picture")
    return to_overlay, time.monotonic() - t0, editor


def close_editor(d, app, icon):
    # Its window is made anew after the program gave it back while idle.
    d.close_request(app.editor())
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


def row(figure, ours, floor, xwd):
    print("| %s | %s | %s | %s | %.2f |" % (figure, spread(ours), spread(floor), spread(xwd),
                                           median(ours) / median(floor)))


def main():
    print("| figure | tarnpixel | SHM floor | xwd -root | ratio to floor |")
    print("|---|---|---|---|---|")
    memory = []
    for size in SIZES:
        width, height = size
        for compositor in COMPOSITORS:
            with desktop.Desktop(width=width + 2 * MARGIN, height=height + 2 * MARGIN,
                                 compositor=compositor) as d:
                x = X(d.display)
                app = d.start_app(ENV, path=TARNPIXEL)
                icon = app.wait_idle()
                started = rss_kb(app.pid)
                background = d.expected_background()
                # The overlay shows at the middle of the screen, away from the menu,
                # where the background is bright enough for the darkening to show.
                probe = next(((px, d.height // 2), tuple(int(c) for c in background[d.height // 2, px]))
                             for px in range(d.width // 2, d.width) if sum(background[d.height // 2, px]) > 300)
                # The editor opens at the top-left corner; the picture's first pixel
                # lies within its frame. Found from the first capture.
                _, _, editor = capture(d, app, x, probe, None, None, size)
                marker = desktop.wait_for(lambda: picture_place(d, editor, background), "the editor's picture")
                close_editor(d, app, icon)
                overlay, release, floor, xwd = [], [], [], []
                for _ in range(RUNS):
                    floor.append(process_time(d, [FLOOR]))
                    xwd.append(process_time(d, ["xwd", "-root", "-silent", "-out", "/dev/null"]))
                    a, b, _ = capture(d, app, x, probe, editor, marker, size)
                    overlay.append(a)
                    release.append(b)
                    close_editor(d, app, icon)
                name = "with xcompmgr" if compositor else "no compositor"
                row("%dx%d menu to overlay, %s" % (width, height, name), overlay, floor, xwd)
                row("%dx%d release to editor, %s" % (width, height, name), release, floor, xwd)
                if not compositor and size == SIZES[-1] and IDLE_RUNS > 0:
                    after = rss_kb(app.pid)
                    idle, next_overlay, next_release, next_floor = [], [], [], []
                    for _ in range(IDLE_RUNS):
                        time.sleep(IDLE)
                        idle.append(rss_kb(app.pid))
                        a, b, _ = capture(d, app, x, probe, editor, marker, size)
                        next_overlay.append(a)
                        next_release.append(b)
                        close_editor(d, app, icon)
                        # The machine itself is slower to start after a pause: the floor
                        # after one, as the reference.
                        time.sleep(IDLE)
                        next_floor.append(process_time(d, [FLOOR]))
                    memory.append((size, started, after, idle, overlay, release, floor, next_overlay,
                                   next_release, next_floor))
                app.proc.terminate()
                app.wait()
    for size, started, after, idle, overlay, release, floor, next_overlay, next_release, next_floor in memory:
        print()
        print("| %dx%d, no compositor | tarnpixel | reference | ratio |" % size)
        print("|---|---|---|---|")
        print("| RSS idle after start (MB) | %.1f | - | - |" % (started / 1024))
        print("| RSS right after the last capture / idle after start (MB) | %.1f | %.1f | %.2f |"
              % (after / 1024, started / 1024, after / started))
        print("| RSS %.0f s after the editor closed / idle after start (MB), median of %d | %.1f | %.1f | %.2f |"
              % (IDLE, len(idle), median(idle) / 1024, started / 1024, median(idle) / started))
        print("| floor after idle / right after a capture, median (s) | %s | %s | %.2f |"
              % (spread(next_floor), spread(floor), median(next_floor) / median(floor)))
        print("| menu to overlay after idle / right after the last, median (s) | %s | %s | %.2f |"
              % (spread(next_overlay), spread(overlay), median(next_overlay) / median(overlay)))
        print("| release to editor after idle / right after the last, median (s) | %s | %s | %.2f |"
              % (spread(next_release), spread(release), median(next_release) / median(release)))


if __name__ == "__main__":
    main()
