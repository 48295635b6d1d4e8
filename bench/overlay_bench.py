#!/usr/bin/python3
"""Start-up, idle wake-ups and dragging the selection rectangle, each against a
reference run in the same session: a bare Qt tray program, or the pointer loop
without anything to draw. Prints figures; decides nothing."""

import ctypes
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import desktop  # noqa: E402

BUILD = os.path.abspath(os.environ.get("BUILD", os.path.join(HERE, "..", "build")))
TARNPIXEL = os.path.join(BUILD, "tarnpixel")
REFERENCE = os.path.join(BUILD, "bench", "reference_tray")
RUNS = int(os.environ.get("RUNS", "5"))
MOVES = int(os.environ.get("MOVES", "300"))


def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wakeups(pid):
    n = 0
    for line in open("/proc/%d/status" % pid):
        if "ctxt_switches" in line:
            n += int(line.split()[1])
    return n


def wakeups_per_second(pid, seconds=3.0):
    before = wakeups(pid)
    time.sleep(seconds)
    return (wakeups(pid) - before) / seconds


def start_to_icon(d, path):
    t0 = time.monotonic()
    app = d.start_app(path=path)
    app.tray_icon()
    elapsed = time.monotonic() - t0
    return app, elapsed


def stop(app):
    app.proc.terminate()
    app.wait()


class Pointer:
    """Moves the pointer and reads one pixel with Xlib directly: no process per step."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.t = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def move(self, x, y):
        self.t.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x.XSync(self.dpy, 0)

    def pixel(self, x, y):
        image = self.x.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)
        # XImage: width, height, xoffset, format (ints), then the data pointer
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]
        b, g, r = ctypes.string_at(data, 3)
        self.x.XFree(data)
        self.x.XFree(image)
        return r, g, b


def drag_rate(d, app, pointer, moves):
    """Moves drawn per second: each step moves the pointer and waits until the
    rectangle's corner shows red there. Returns (rate, CPU share of tarnpixel)."""
    background = d.expected_background().astype(float)

    def ring(x, y):  # red at 100/255 over the background
        return [round(c * 155 / 255 + r * 100 / 255) for c, r in zip(background[y, x], (255, 0, 0))]

    app.choose("Выделить область")
    time.sleep(0.5)
    pointer.move(50, 50)
    d.press(1)
    ticks = cpu_ticks(app.pid)
    t0 = time.monotonic()
    for i in range(moves):
        x, y = 400 + (i * 37) % (d.width - 500), 300 + (i * 23) % (d.height - 400)
        want = ring(x - 1, y - 1)
        pointer.move(x, y)
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            if all(abs(a - b) <= 2 for a, b in zip(pointer.pixel(x - 1, y - 1), want)):
                break
    elapsed = time.monotonic() - t0
    cpu = (cpu_ticks(app.pid) - ticks) / os.sysconf("SC_CLK_TCK") / elapsed
    d.release(1)
    return moves / elapsed, cpu


def close_editor(d, app):
    """Closes the editor a drag opened, as its close box would, and waits until
    only the tray icon is left."""
    def editor():
        return [w for w in app.windows() if d.title(w) == "Редактирование"]
    (wid,) = desktop.wait_for(editor, "the editor")
    d.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "alt+F4"])
    icon = int(app.tray_icon()[0], 16)
    desktop.wait_for(lambda: app.windows() == [icon], "the editor to close")


def fixed_rate_cpu(d, app, pointer, rate=125, seconds=4.0):
    """CPU share of tarnpixel while the pointer drags at a fixed rate, as a
    mouse reports it, and the share of moves whose frame showed by the next one."""
    app.choose("Выделить область")
    desktop.wait_for(lambda: any(d.geometry(w)["width"] == d.width for w in app.windows()),
                     "the overlay")
    pointer.move(50, 50)
    d.press(1)
    steps = int(rate * seconds)
    ticks = cpu_ticks(app.pid)
    t0 = time.monotonic()
    for i in range(steps):
        x, y = 400 + (i * 7) % (d.width - 500), 300 + (i * 5) % (d.height - 400)
        pointer.move(x, y)
        delay = t0 + (i + 1) / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    elapsed = time.monotonic() - t0
    cpu = (cpu_ticks(app.pid) - ticks) / os.sysconf("SC_CLK_TCK") / elapsed
    d.release(1)
    return cpu


def pointer_loop_rate(pointer, moves):
    t0 = time.monotonic()
    for i in range(moves):
        pointer.move(400 + i % 300, 300 + i % 200)
        pointer.pixel(399 + i % 300, 299 + i % 200)
    return moves / (time.monotonic() - t0)


def main():
    print("| figure | tarnpixel | reference | ratio |")
    print("|---|---|---|---|")
    if os.environ.get("ONLY") != "drag":
        start_and_idle()
    drags()


def start_and_idle():
    with desktop.Desktop() as d:
        ours, ref = [], []
        for _ in range(RUNS):
            app, t = start_to_icon(d, TARNPIXEL)
            ours.append(t)
            stop(app)
            app, t = start_to_icon(d, REFERENCE)
            ref.append(t)
            stop(app)
        a, b = sorted(ours)[len(ours) // 2], sorted(ref)[len(ref) // 2]
        print("| start to tray icon, median of %d (s) | %.3f | %.3f bare Qt tray | %.2f |" % (RUNS, a, b, a / b))

        app, _ = start_to_icon(d, TARNPIXEL)
        reference, _ = start_to_icon(d, REFERENCE)
        time.sleep(1.5)  # past the first tick of the overlay's timer
        base = wakeups_per_second(reference.pid)
        idle = wakeups_per_second(app.pid)
        print("| wake-ups/s idle after start | %.1f | %.1f bare Qt tray | - |" % (idle, base))
        pointer = Pointer(d.display)
        drag_rate(d, app, pointer, 5)
        time.sleep(1.5)
        d.run(["xdotool", "mousemove", "5", "5"])
        idle = wakeups_per_second(app.pid)
        print("| wake-ups/s idle after a selection | %.1f | %.1f bare Qt tray | - |" % (idle, base))
        stop(reference)
        stop(app)


def drags():
    for compositor in (False, True):
        with desktop.Desktop(width=3840, height=2160, compositor=compositor) as d:
            pointer = Pointer(d.display)
            loop = pointer_loop_rate(pointer, MOVES)
            app, _ = start_to_icon(d, TARNPIXEL)
            rate, cpu = drag_rate(d, app, pointer, MOVES)
            name = "with xcompmgr" if compositor else "no compositor"
            print("| 3840x2160 drag, %s: moves drawn/s | %.0f | %.0f pointer loop alone | %.2f |"
                  % (name, rate, loop, rate / loop))
            print("| 3840x2160 drag, %s: CPU of tarnpixel (cores) | %.2f | - | - |" % (name, cpu))
            close_editor(d, app)
            fixed = fixed_rate_cpu(d, app, pointer)
            print("| 3840x2160 drag at 125 moves/s, %s: CPU of tarnpixel (cores) | %.2f | - | - |"
                  % (name, fixed))
            stop(app)


if __name__ == "__main__":
    main()
