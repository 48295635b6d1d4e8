#!/usr/bin/python3
"""The grab on Wayland: from choosing "Выделить область" to the darkened overlay
shown on every output, and from the release to the editor on the screen with
the picture in it, on headless sway, KWin and GNOME in a few layouts of
outputs at scale 1 side by side, against what the program's own source of
pixels takes alone in the same session: on sway `grim -t ppm -o NAME -` of each
output one after the other and one `grim -t ppm -` of the whole layout,
ScreenShot2's CaptureScreen of each output one after the other on KWin, the
Screenshot portal's call alone on GNOME, and on sway also the portal through
xdg-desktop-portal-wlr where it starts. Prints figures; decides nothing; a
desktop that cannot start is skipped with the reason.

DESKTOPS=sway,kwin,gnome LAYOUTS=1920x1080+1920x1080,3840x2160 RUNS=5 BUILD=build
(LAYOUTS: outputs joined by "+", layouts by ","; KWin gives all its outputs the
first one's size; without LAYOUTS each desktop has its own, see DEFAULT_LAYOUTS)
"""

import io
import os
import select
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import wayland  # noqa: E402
from desktop import PYTHON, TIMEOUT, wait_for  # noqa: E402
from test_sway import find  # noqa: E402

BUILD = os.path.abspath(os.environ.get("BUILD", os.path.join(HERE, "..", "build")))
TARNPIXEL = os.path.join(BUILD, "tarnpixel")
PORTAL_GRAB = os.path.join(BUILD, "tests", "desktop", "portal_grab")
os.environ.setdefault("TARNPIXEL_KWIN_INPUT", os.path.join(BUILD, "tests", "desktop", "kwin_input"))
RUNS = int(os.environ.get("RUNS", "5"))
DESKTOPS = os.environ.get("DESKTOPS", "sway,kwin,gnome").split(",")


def layouts(text):
    return [tuple(tuple(int(v) for v in size.split("x")) for size in layout.split("+"))
            for layout in text.split(",")]


# Two outputs, and one large one. KWin's virtual outputs share one size.
DEFAULT_LAYOUTS = {"sway": "1920x1080+3840x2160,3840x2160", "kwin": "1920x1080+1920x1080,3840x2160",
                   "gnome": "1920x1080+1920x1080,3840x2160"}
WLR_PORTAL = "/usr/libexec/xdg-desktop-portal-wlr"
SELECT = "Выделить область"
PATCH = 32  # side of the squares looked at while timing
LIMIT = 30.0  # seconds a timed wait may take before the run is given up


def darkened(picture):
    """Black at opacity 100 of 255 over the picture, as the overlay shows it."""
    return np.round(picture.astype(float) * 155 / 255)


def close_to(got, want, tolerance=2):
    """Compositors blend to a unit or so differently."""
    return got.shape == want.shape and (np.abs(got.astype(float) - want) <= tolerance).all()


def ask(helper, line):
    """One request to a long-lived helper (kwin_shots.py, portal_shots.py); its answer."""
    if line:
        helper.stdin.write((line + "\n").encode())
        helper.stdin.flush()
    if not select.select([helper.stdout], [], [], TIMEOUT)[0]:
        raise TimeoutError("%s did not answer %r" % (helper.args[-1], line))
    answer = helper.stdout.readline().decode().strip()
    if answer.startswith("error"):
        raise RuntimeError("%s %s: %s" % (os.path.basename(helper.args[-1]), line, answer))
    return answer


class Desk:
    """One desktop at one size: its session, how to look at a square of the
    screen quickly, the references, how to close the editor."""

    name = None

    def __init__(self, layout):
        self.layout = layout
        self.width, self.height = layout[0]  # the first output's, where the editor is timed

    def __enter__(self):
        self.session = None
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.session:
            # The document portal, which xdg-desktop-portal starts, would leave its
            # FUSE mount in the session's runtime folder when it is killed.
            doc = os.path.join(self.session.runtime, "doc")
            with open("/proc/self/mounts") as f:
                if any(line.split()[1] == doc for line in f):
                    subprocess.run(["umount", "--lazy", doc])
            self.session.close()

    def start(self):
        """Starts self.session with the layout's outputs; self.output names the first."""
        raise NotImplementedError

    def places(self):
        """Each output's name and rectangle in the layout (its pixels, at scale 1)."""
        return [(o["name"], (o["x"], o["y"], o["pixel_width"], o["pixel_height"]))
                for o in sorted(self.session.outputs(), key=lambda o: (o["x"], o["y"]))]

    def start_app(self):
        raise NotImplementedError

    def area(self, x, y, w, h):
        """What the screen shows there (output pixels): HxWx3 uint8."""
        raise NotImplementedError

    def references(self):
        """[(name, a call that takes it once and returns the seconds)], the
        program's own source of pixels first."""
        raise NotImplementedError

    def start_portal_grab(self):
        """portal_grab copied where the session's user may run it."""
        self.probe = os.path.join(self.session.user_dir("bin", 0o755), "portal_grab")
        subprocess.run(["cp", PORTAL_GRAB, self.probe], check=True)

    def portal_grab(self):
        # Into a folder that is not there: it ends right after the portal's answer
        # (exit 1, the PNG not written), so the time is the grab's.
        t0 = time.monotonic()
        r = self.session.run([self.probe, os.path.join(self.session.tmp, "none")], as_user=True,
                             env=dict(QT_QPA_PLATFORM="wayland"), text=True)
        elapsed = time.monotonic() - t0
        if r.returncode != 1:
            raise RuntimeError("portal_grab: %d %s" % (r.returncode, r.stderr))
        return elapsed

    def close_editor(self, app):
        # Alt+F4, which KWin and GNOME turn into the close request.
        self.session.key("Alt_L", True)
        self.session.key("F4")
        self.session.key("Alt_L", False)


class SwayDesk(Desk):
    name = "sway"

    def start(self):
        import sway
        outputs, x = [], 0
        for n, (w, h) in enumerate(self.layout):
            outputs.append(("HEADLESS-%d" % (n + 1), (w, h), (x, 0), 1))
            x += w
        self.output = outputs[0][0]
        self.names = [o[0] for o in outputs]
        session = sway.Sway(outputs=tuple(outputs), bar=False)
        self.session = session.__enter__()
        self.portal = self.start_wlr_portal()

    def start_wlr_portal(self):
        """xdg-desktop-portal with its wlroots backend, which needs PipeWire, as a
        second reference; False with the reason printed when it does not start."""
        s = self.session
        if not os.path.exists(WLR_PORTAL) or os.environ.get("WLR_PORTAL") == "0":
            print("sway: no portal reference (%s not installed or WLR_PORTAL=0)" % WLR_PORTAL, file=sys.stderr)
            return False
        try:
            s.spawn("pipewire", ["pipewire"], as_user=True)
            wait_for(lambda: os.path.exists(os.path.join(s.runtime, "pipewire-0")), "PipeWire")
            s.spawn("wireplumber", ["wireplumber"], as_user=True)
            wlr = s.spawn("portal-wlr", [WLR_PORTAL], as_user=True)

            def up():
                if wlr.poll() is not None:
                    raise RuntimeError("xdg-desktop-portal-wlr ended: " + s.log("portal-wlr").strip()[-300:])
                return s.bus_owner_pid("org.freedesktop.impl.portal.desktop.wlr")
            wait_for(up, "xdg-desktop-portal-wlr")
            s.spawn("portal", ["/usr/libexec/xdg-desktop-portal"], as_user=True)
            wait_for(lambda: s.property("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.portal.Screenshot", "version"), "the Screenshot portal")
            self.start_portal_grab()
            self.portal_grab()
        except (TimeoutError, RuntimeError) as e:
            print("sway: no portal reference: %s; xdg-desktop-portal-wlr's log: %s"
                  % (e, s.log("portal-wlr").strip()[-300:]), file=sys.stderr)
            return False
        return True

    def start_app(self):
        return self.session.start_app(path=TARNPIXEL)

    def area(self, x, y, w, h):
        r = self.session.run(["grim", "-t", "ppm", "-g", "%d,%d %dx%d" % (x, y, w, h), "-"], check=True)
        return np.asarray(Image.open(io.BytesIO(r.stdout)).convert("RGB"))

    def grims(self):
        t0 = time.monotonic()
        for name in self.names:
            self.session.run(["grim", "-t", "ppm", "-o", name, "-"], check=True)
        return time.monotonic() - t0

    def grim(self):
        t0 = time.monotonic()
        self.session.run(["grim", "-t", "ppm", "-"], check=True)
        return time.monotonic() - t0

    def references(self):
        found = [("grim -t ppm -o NAME - of each output in turn", self.grims)]
        if len(self.names) > 1:
            found.append(("grim -t ppm - of the whole layout", self.grim))
        if self.portal:
            found.append(("portal_grab, xdg-desktop-portal-wlr", self.portal_grab))
        return found

    def close_editor(self, app):
        self.session.command("[pid=%d] kill" % app.pid)


class KWinDesk(Desk):
    name = "KWin"

    def start(self):
        import kwin
        self.names = ["Virtual-%d" % n for n in range(len(self.layout))]
        self.output = self.names[0]
        session = kwin.KWin(mode=(self.width, self.height), scales={name: 1 for name in self.names},
                            program=TARNPIXEL)
        self.session = session.__enter__()
        with open(os.path.join(HERE, "kwin_shots.py")) as f:
            script = self.session.user_file("kwin_shots.py", f.read())
        self.shots = self.session.spawn("kwin-shots", [self.session.shooter, script], as_user=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.ask(None) != "ready":
            raise RuntimeError("kwin_shots did not start: " + self.session.log("kwin-shots"))

    def ask(self, line):
        return ask(self.shots, line)

    def start_app(self):
        return self.session.start_app(path=self.session.program, as_user=True)

    def area(self, x, y, w, h):
        width, height, data = self.ask("area %d %d %d %d" % (x, y, w, h)).split()
        return np.frombuffer(bytes.fromhex(data), np.uint8).reshape(int(height), int(width), 3)

    def references(self):
        return [("ScreenShot2 CaptureScreen of each output in turn",
                 lambda: float(self.ask("screen " + " ".join(self.names))))]


class GnomeDesk(Desk):
    name = "GNOME"

    def start(self):
        import gnome
        outputs = tuple(("Meta-%d" % n, size, 1) for n, size in enumerate(self.layout))
        self.output = outputs[0][0]
        session = gnome.Gnome(outputs=outputs)
        self.session = session.__enter__()
        with open(os.path.join(HERE, "portal_shots.py")) as f:
            script = self.session.user_file("portal_shots.py", f.read())
        self.shots = self.session.spawn("portal-shots", [PYTHON, script], as_user=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if ask(self.shots, None) != "ready":
            raise RuntimeError("portal_shots did not start: " + self.session.log("portal-shots"))

    def start_app(self):
        return self.session.start_app(path=TARNPIXEL, as_user=True)

    def area(self, x, y, w, h):
        return self.session.shot_area(x, y, w, h)

    def references(self):
        return [("the Screenshot portal's call alone, xdg-desktop-portal-gnome",
                 lambda: float(ask(self.shots, "shot")))]


DESKS = {"sway": SwayDesk, "kwin": KWinDesk, "gnome": GnomeDesk}


def choose(session, app, caption):
    """What the host does when the user clicks the item; returns the time of the click."""
    service, menu = session._menu_of(app.pid)
    item = next(i for i in session.sni_menu(app.pid) if i["label"] == caption)
    stamp = int(time.monotonic() * 1000) & 0xffffffff

    def event(number, kind):
        session.call(service, menu, "com.canonical.dbusmenu", "Event",
                     wayland.GLib.Variant("(isvu)", (number, kind, wayland.GLib.Variant("i", 0), stamp)))
    event(0, "opened")
    t0 = time.monotonic()
    event(item["id"], "clicked")
    event(0, "closed")
    return t0


def until(desk, box, want, what, polls):
    """Looks at box until it shows want; the time it was first seen. Each look's
    own time goes to polls."""
    t0 = time.monotonic()
    while True:
        a = time.monotonic()
        shot = desk.area(*box)
        b = time.monotonic()
        polls.append(b - a)
        if close_to(shot, want):
            return b
        if b - t0 > LIMIT:
            raise TimeoutError(what)


def until_all(desk, boxes, wants, what, polls):
    """Looks at each box in turn until each has shown its want once; the time the
    last of them was first seen."""
    t0 = time.monotonic()
    waiting = list(zip(boxes, wants))
    while True:
        for box, want in list(waiting):
            a = time.monotonic()
            shot = desk.area(*box)
            b = time.monotonic()
            polls.append(b - a)
            if close_to(shot, want):
                waiting.remove((box, want))
                if not waiting:
                    return b
        if time.monotonic() - t0 > LIMIT:
            raise TimeoutError(what)


class Capture:
    """The selection of the first output's middle quarter (its half in each
    direction), which the editor shows 1:1 at this size."""

    def __init__(self, desk):
        self.desk, self.session = desk, desk.session
        w, h = desk.width, desk.height
        self.start, self.end = (w // 4, h // 4), (3 * w // 4, 3 * h // 4)
        self.park = (w - 60, 60)  # the pointer before a choice, off every square looked at
        # The overlay's darkening, below the middle of each output.
        self.places = desk.places()
        self.probes = [(x + w // 2 - PATCH // 2, y + h // 2 + h // 8, PATCH, PATCH)
                       for _, (x, y, w, h) in self.places]
        self.polls = []
        self.editor = None

    def idle(self, app):
        self.session.wait_windows(app.pid, lambda ws: not ws, "no window of tarnpixel")
        wait_for(lambda: all(close_to(self.desk.area(*box), self.seen(box), 0) for box in self.probes),
                 "the screen as it was before the overlay")

    def probe_slice(self, box):
        x, y, w, h = box
        return slice(y, y + h), slice(x, x + w)

    def seen(self, box):
        """What the screen showed in box (on one output) before the overlay."""
        for name, (x, y, _, _) in self.places:
            inside = self.backgrounds[name][self.probe_slice((box[0] - x, box[1] - y, box[2], box[3]))]
            if 0 <= box[0] - x and 0 <= box[1] - y and inside.shape[:2] == (box[3], box[2]):
                return inside
        raise ValueError("%r is on no one output" % (box,))

    def learn(self, app):
        """The first, untimed capture: where the editor shows the picture."""
        s = self.session
        s.move(*self.park)
        self.backgrounds = {name: s.screenshot(name) for name, _ in self.places}
        self.background = self.backgrounds[self.desk.output]
        self.once(app, learn=True)

    def once(self, app, learn=False):
        s = self.session
        s.move(*self.park)
        t0 = choose(s, app, SELECT)
        shown = until_all(self.desk, self.probes, [darkened(self.seen(box)) for box in self.probes],
                          "the overlay on every output", self.polls)
        s.move(*self.start)
        s.press(1)
        s.move((self.start[0] + self.end[0]) // 2, (self.start[1] + self.end[1]) // 2)
        s.move(*self.end)
        if learn:
            # The frame of the drag at its corner: the overlay took the moves.
            near = (self.end[0] - 3, self.end[1] - 23, 6, 6)
            wait_for(lambda: not close_to(self.desk.area(*near), darkened(self.seen(near))),
                     "the frame of the drag")
            s.release(1)
            s.move(*self.park)  # the pointer's picture off the editor's
            self.find_editor(app)
            return None
        t1 = time.monotonic()
        s.release(1)
        x, y, want = self.editor
        while True:
            editor = until(self.desk, (x, y, PATCH, PATCH), want, "the editor with the picture", self.polls)
            # Where the editor shows the picture where the screen had it, only the
            # tree tells the editor from a bare screen.
            if self.editor_mapped(app):
                return shown - t0, editor - t1
            if time.monotonic() - t1 > LIMIT:
                raise TimeoutError("the editor in the window tree")

    def editor_mapped(self, app):
        ws = app.windows()
        return ws and not any(w["fullscreen"] for w in ws)

    def find_editor(self, app):
        s = self.session
        picture = self.background[self.start[1]:self.end[1], self.start[0]:self.end[0]]

        self.editor = None

        def shown():
            # The window's place from the tree each time: the compositor may move
            # it after it first shows. The whole picture: the wallpapers repeat
            # every 256 pixels.
            ws = [w for w in app.windows() if not w["fullscreen"]]
            if len(ws) != 1:
                return None
            w = ws[0]
            box = (int(w["x"]), int(w["y"]), int(w["width"]), int(w["height"]))
            return find(s.screenshot(self.desk.output), picture, box)
        at = wait_for(shown, "the picture in the editor")
        shot = s.screenshot(self.desk.output)
        # A square of the picture that neither the screen nor the overlay shows there.
        for dy in range(16, picture.shape[0] - PATCH, 24):
            for dx in range(16, picture.shape[1] - PATCH, 24):
                x, y = at[0] + dx, at[1] + dy
                here = (slice(y, y + PATCH), slice(x, x + PATCH))
                want = picture[dy:dy + PATCH, dx:dx + PATCH]
                far = abs(x - self.end[0]) > 80 or abs(y - self.end[1]) > 80  # the pointer's picture
                if far and (shot[here] == want).all() and not close_to(darkened(self.background[here]), want):
                    # Best one the screen without the editor does not show either.
                    if not close_to(self.background[here], want):
                        self.editor = (x, y, want)
                        self.confirmed = False
                        return
                    self.editor = self.editor or (x, y, want)
        if not self.editor:
            raise RuntimeError("no square of the picture to look for in the editor")
        self.confirmed = True


def spread(values):
    return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))


def bench(kind, layout):
    rows = []
    where = "+".join("%dx%d" % size for size in layout)
    with DESKS[kind](layout) as desk:
        app = desk.start_app()
        app.wait_idle()
        c = Capture(desk)
        c.learn(app)
        desk.close_editor(app)
        c.idle(app)
        overlay, editor = [], []
        references = desk.references()
        refs = {name: [] for name, _ in references}
        for _ in range(RUNS):
            for name, take in references:
                refs[name].append(take())
            a, b = c.once(app)
            overlay.append(a)
            editor.append(b)
            desk.close_editor(app)
            c.idle(app)
        for what, times in (("menu to overlay", overlay), ("release to editor", editor)):
            for name, _ in references:
                rows.append("| %s %s | %s, median of %d (s) | %s | %s %s | %.2f |"
                            % (desk.name, where, what, len(times), spread(times), spread(refs[name]),
                               name, statistics.median(times) / statistics.median(refs[name])))
        if c.confirmed:
            rows.append("| %s %s | (the editor shows the picture where the screen had it: only the window "
                        "tree tells the editor's square from the bare screen) | - | - | - |" % (desk.name, where))
        rows.append("| %s %s | one look at a %dx%d square while waiting (s) | %s | - | - |"
                    % (desk.name, where, PATCH, PATCH, spread(c.polls)))
    return rows


def main():
    for path in (TARNPIXEL, PORTAL_GRAB, os.environ["TARNPIXEL_KWIN_INPUT"]):
        if not os.access(path, os.X_OK):
            sys.exit("%s is missing: build with -DTARNPIXEL_TESTS=ON" % path)
    print("| desktop | figure | tarnpixel | reference | ratio |")
    print("|---|---|---|---|---|", flush=True)
    for kind in DESKTOPS:
        for layout in layouts(os.environ.get("LAYOUTS") or DEFAULT_LAYOUTS[kind]):
            try:
                rows = bench(kind, layout)
            except Exception as e:  # a desktop that does not start, or a run that failed
                rows = ["| %s %s | skipped: %s: %s | - | - | - |"
                        % (kind, "+".join("%dx%d" % size for size in layout), type(e).__name__,
                           str(e).splitlines()[0][:300] if str(e) else "")]
            print("\n".join(rows), flush=True)


if __name__ == "__main__":
    main()
