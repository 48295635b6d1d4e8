"""A throw-away headless KWin session (wayland.Session) for driving tarnpixel.

kwin_wayland 5.27 renders to a virtual framebuffer (--virtual) with two outputs
of one mode; kscreen-doctor gives the second scale 2. Debian's binary carries a
file capability that a container refuses, so a copy of it runs, still named
kwin_wayland. kwin_input (built with the tests) shows a known picture full
screen on each output and is the pointer and keyboard, through KDE's
fake-input protocol, which KWin grants to any client only because the session
runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (tests only).

That variable does not touch ScreenShot2: KWin grants it to a caller whose
executable is the first word of Exec in a menu entry listing the interface, as
in every Plasma session. So the program gets it through the project's own
menu entry (install_entry), and the tests' screenshots through a copy of the
interpreter that an entry of the tests names. A program must run as the
session's user for KWin to read its executable.

The window tree comes from a KWin script that prints it to KWin's log.

Run with Debian's /usr/bin/python3.
"""

import io
import json
import os
import select
import shutil
import subprocess
import uuid

import numpy as np
from PIL import Image

import wayland
from desktop import PYTHON, TIMEOUT, binary, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
MODE = (1280, 800)  # each output's, device pixels
SCALES = {"Virtual-0": 1, "Virtual-1": 2}
ENTRY = "org.tarnpixel.Tarnpixel.desktop"
BTN_LEFT = 0x110
KEYS = {"Escape": 1, "Return": 28, "Tab": 15, "space": 57, "Alt_L": 56, "Control_L": 29, "Shift_L": 42,
        "F4": 62}  # evdev codes

_WINDOWS_SCRIPT = """
var out = [];
var list = workspace.clientList();
for (var i = 0; i < list.length; ++i) {
    var c = list[i];
    if (!c.normalWindow && !c.dialog) continue;
    var g = c.bufferGeometry;  // without KWin's frame: where the window's own pixels are
    out.push({pid: c.pid, title: c.caption, app_id: String(c.resourceClass), x: g.x, y: g.y,
              width: g.width, height: g.height, focused: c.active, fullscreen: c.fullScreen,
              minimized: c.minimized, attention: c.demandsAttention});
}
print("%s " + JSON.stringify(out));
"""


def kwin_input():
    path = os.environ.get("TARNPIXEL_KWIN_INPUT")
    return os.path.abspath(path or os.path.join(SOURCE, "build", "tests", "desktop", "kwin_input"))



wallpaper = wayland.wallpaper

class KWin(wayland.Session):
    compositor = "KDE"

    def __init__(self, mode=MODE, scales=SCALES, positions=None, program=None, **kw):
        """program: a build of tarnpixel to install, as a copy the session's user may run
        (self.program) and the project's menu entry naming it. positions: places in the
        layout for some outputs (name: (x, y)); KWin puts the others side by side."""
        super().__init__(**kw)
        self.program_build = program
        self.program = None
        self.mode = mode
        self.scales = dict(scales)
        self.positions = dict(positions or {})
        self._input = None

    # ---- start-up -----------------------------------------------------------

    def start_compositor(self):
        self.applications = self.user_dir("home/.local/share/applications", 0o755)
        bindir = self.user_dir("bin", 0o755)
        kwin = os.path.join(self.user_dir("kwin", 0o755), "kwin_wayland")
        shutil.copy("/usr/bin/kwin_wayland", kwin)  # without its file capability
        # The tests' own screenshots: a copy of the interpreter, known to KWin by an entry.
        self.shooter = os.path.join(bindir, "kwin-screenshot")
        shutil.copy(os.path.realpath(PYTHON), self.shooter)
        # Its script too: the source may lie in a folder only root enters.
        self.shooter_script = os.path.join(bindir, "kwin_screenshot.py")
        shutil.copy(os.path.join(HERE, "kwin_screenshot.py"), self.shooter_script)
        os.chmod(self.shooter_script, 0o644)
        self.write_entry("tarnpixel-tests-screenshot.desktop", "Tests' screenshots", self.shooter,
                         "org.kde.KWin.ScreenShot2")
        if self.program_build:
            self.program = self.copy_program(self.program_build)
            self.install_entry(self.program)
        socket = "wayland-kwin-" + uuid.uuid4().hex[:8]
        self.kwin = self.spawn("kwin", [kwin, "--virtual", "--no-lockscreen", "--socket", socket,
                                        "--width", str(self.mode[0]), "--height", str(self.mode[1]),
                                        "--output-count", str(len(self.scales))],
                               as_user=True, env=dict(KWIN_WAYLAND_NO_PERMISSION_CHECKS="1"))

        def started():
            if self.kwin.poll() is not None:
                raise RuntimeError("kwin_wayland ended: " + self.log("kwin"))
            return (os.path.exists(os.path.join(self.runtime, socket))
                    and self.property("org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                                      "Version"))
        wait_for(started, "KWin's socket and ScreenShot2")
        self.env["WAYLAND_DISPLAY"] = os.path.join(self.runtime, socket)
        self.user_env["WAYLAND_DISPLAY"] = self.env["WAYLAND_DISPLAY"]

        for name, scale in self.scales.items():
            if scale != 1:
                self.kscreen("output.%s.scale.%s" % (name, scale))
        for name, (x, y) in self.positions.items():
            self.kscreen("output.%s.position.%d,%d" % (name, x, y))
        wait_for(lambda: {o["name"]: o["scale"] for o in self.outputs()} == self.scales
                 and all((self.output(n)["x"], self.output(n)["y"]) == p for n, p in self.positions.items()),
                 "KWin's outputs at their scales and places")

        self.wallpapers, args = {}, []
        for n, name in enumerate(sorted(self.scales)):
            picture = wallpaper(self.mode[0], self.mode[1], n)
            self.wallpapers[name] = picture
            path = os.path.join(self.tmp, "wallpaper-%s.ppm" % name)
            Image.fromarray(picture).save(path)
            os.chmod(path, 0o644)
            args.append("%s=%s" % (name, path))
        # KWin trusts a client only when it can read the client's executable itself: a copy
        # the session's user can read, since the build may lie in a folder only root enters.
        client = os.path.join(bindir, "kwin_input")
        shutil.copy(kwin_input(), client)
        os.chmod(client, 0o755)
        self._input = self.spawn("kwin-input", [client] + args, as_user=True,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self._answer() != "ready":
            raise RuntimeError("kwin_input did not start: " + self.log("kwin-input"))
        for name in self.wallpapers:
            wait_for(lambda: (self.screenshot(name) == self.wallpapers[name]).all(),
                     "the wallpaper on " + name)

    def kscreen(self, *args):
        # kscreen-doctor is a Qt 5 program: it reads the outputs over Qt 5's Wayland platform.
        r = self.run(["kscreen-doctor"] + list(args), as_user=True, text=True,
                     env=dict(QT_QPA_PLATFORM="wayland"))
        if r.returncode != 0:
            raise RuntimeError("kscreen-doctor %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r.stdout

    # ---- menu entries -----------------------------------------------------------

    def write_entry(self, file_name, name, executable, interfaces=None):
        lines = ["[Desktop Entry]", "Type=Application", "Name=" + name, "Exec=" + executable]
        if interfaces:
            lines.append("X-KDE-DBUS-Restricted-Interfaces=" + interfaces)
        path = os.path.join(self.applications, file_name)
        self.user_file(os.path.relpath(path, self.tmp), "\n".join(lines) + "\n")
        return path

    def copy_program(self, path=None, where="bin"):
        """A copy of tarnpixel (path, else the build's) that the session's user may run, in the
        session's folder WHERE; its path."""
        copy = os.path.join(self.user_dir(where, 0o755), "tarnpixel")
        shutil.copy(path or binary(), copy)
        os.chmod(copy, 0o755)
        return copy

    def install_entry(self, executable):
        """The project's menu entry as installing puts it in place, naming executable."""
        with open(os.path.join(SOURCE, "data", ENTRY), encoding="utf-8") as f:
            text = f.read().replace("@TARNPIXEL_BINARY@", executable)
        return self.user_file(os.path.relpath(os.path.join(self.applications, ENTRY), self.tmp), text)

    # ---- the compositor's view ------------------------------------------------

    def outputs(self):
        config = json.loads(self.kscreen("-j"))
        found = []
        for o in config["outputs"]:
            if not o.get("enabled"):
                continue
            mode = next(m for m in o["modes"] if m["id"] == o["currentModeId"])
            w, h, scale = mode["size"]["width"], mode["size"]["height"], o["scale"]
            found.append(dict(name=o["name"], x=o["pos"]["x"], y=o["pos"]["y"], width=round(w / scale),
                              height=round(h / scale), scale=scale, pixel_width=w, pixel_height=h))
        return found

    def windows(self):
        """The client windows KWin shows (not the wallpapers), placed; see wayland.Session."""
        marker = "TARNPIXEL-WINDOWS-" + uuid.uuid4().hex
        script = self.user_file("windows-%s.js" % marker[-8:], _WINDOWS_SCRIPT % marker)
        name = "tarnpixel-tests-" + marker[-8:]
        try:
            self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                      wayland.GLib.Variant("(ss)", (script, name)), "(i)")
            self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start")
            line = wait_for(lambda: self._log_line("js: " + marker + " "), "KWin's window list")
        finally:
            self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                      wayland.GLib.Variant("(s)", (name,)), "(b)")
            os.unlink(script)
        outputs = self.outputs()
        found = []
        for w in json.loads(line):
            if w["app_id"] == "wallpaper" or w["minimized"]:
                continue
            middle = (w["x"] + w["width"] / 2, w["y"] + w["height"] / 2)
            w["output"] = next((o["name"] for o in outputs if o["x"] <= middle[0] < o["x"] + o["width"]
                                and o["y"] <= middle[1] < o["y"] + o["height"]), None)
            found.append(w)
        return found

    def _log_line(self, prefix):
        with open(os.path.join(self.tmp, "kwin.log"), errors="replace") as f:
            for line in f:
                if line.startswith(prefix):
                    return line[len(prefix):]
        return None

    def screenshot(self, output):
        r = self.run([self.shooter, self.shooter_script, output], as_user=True)
        if r.returncode != 0:
            raise RuntimeError("kwin_screenshot %s: %s" % (output, r.stderr.decode(errors="replace")))
        return np.asarray(Image.open(io.BytesIO(r.stdout)).convert("RGB"))

    # ---- input --------------------------------------------------------------

    def _answer(self):
        if not select.select([self._input.stdout], [], [], TIMEOUT)[0]:
            raise TimeoutError("kwin_input did not answer")
        return self._input.stdout.readline().decode().strip()

    def _send(self, line):
        self._input.stdin.write((line + "\n").encode())
        self._input.stdin.flush()
        answer = self._answer()
        if answer != "ok":
            raise RuntimeError("kwin_input %r: %r %s" % (line, answer, self.log("kwin-input")))

    def move(self, x, y):
        self._send("move %.3f %.3f" % (x, y))

    def press(self, button=1):
        self._send("button %d 1" % (BTN_LEFT + {1: 0, 2: 2, 3: 1}[button]))

    def release(self, button=1):
        self._send("button %d 0" % (BTN_LEFT + {1: 0, 2: 2, 3: 1}[button]))

    def key(self, name, down=None):
        """A key by keysym name; down True or False for one half only."""
        for d in ((True, False) if down is None else (down,)):
            self._send("key %d %d" % (KEYS[name], int(d)))

    def activation_token(self):
        """A token for the focus, as a tray host gets one from KWin for the program it
        hands the user's click to: for the last click on a wallpaper."""
        self._input.stdin.write(b"token\n")
        self._input.stdin.flush()
        answer = self._answer()
        if not answer.startswith("ok "):
            raise RuntimeError("kwin_input token: %r" % answer)
        return answer[3:]

    def close(self):
        if self._input:
            try:
                self._input.stdin.close()
            except OSError:
                pass
            self._input = None
        super().close()


if __name__ == "__main__":
    # A session to look at by hand: python3 kwin.py
    wayland.look_by_hand(KWin())
