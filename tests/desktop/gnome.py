"""A throw-away headless GNOME session (wayland.Session) for driving tarnpixel.

gnome-shell 43 runs headless with virtual monitors and a private system bus
(it wants one: DBUS_SYSTEM_BUS_ADDRESS). It comes up in a session mode of our
own, the ordinary user mode plus two extensions: the AppIndicator one (its
StatusNotifier watcher and host are the tray) and gnome-test-extension, which
tells the tests the window tree, where the pointer is and whether the
Overview is up. Monitor scales are
set through org.gnome.Mutter.DisplayConfig; GNOME lays its stage out in
physical pixels, so layout coordinates here are device pixels on every
monitor. Pointer and keys go through org.gnome.Mutter.RemoteDesktop; the
shell's own screenshot (org.gnome.Shell.Screenshot, which it grants to the
holder of the name org.gnome.Screenshot) is what a monitor shows. The
Screenshot portal is xdg-desktop-portal with xdg-desktop-portal-gnome, the
permission for the program set beforehand in the permission store.

Run with Debian's /usr/bin/python3.
"""

import io
import json
import os
import shutil
import subprocess

import numpy as np
from gi.repository import GLib
from PIL import Image

import wayland
from desktop import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
EXTENSION = "tarnpixel-test@tarnpixel.org"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
# connector, mode, scale; laid out left to right in that order, the first primary
OUTPUTS = (("Meta-0", (1920, 1080), 1), ("Meta-1", (1920, 1080), 2))
# The app id the portal gives a program that is not sandboxed.
HOST_APP = ""

MUTTER = "org.gnome.Mutter"
REMOTE = MUTTER + ".RemoteDesktop"
KEYSYMS = {"Return": 0xff0d, "Escape": 0xff1b, "Tab": 0xff09, "space": 0x20, "Down": 0xff54, "Up": 0xff52,
           "Alt_L": 0xffe9, "Control_L": 0xffe3, "Shift_L": 0xffe1, "F4": 0xffc1, "Super_L": 0xffeb}
BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT



wallpaper = wayland.wallpaper

class Gnome(wayland.Session):
    compositor = "GNOME"

    def __init__(self, outputs=OUTPUTS, portal=True, screenshot_permission="yes", fractional=False, **kw):
        """fractional: mutter's experimental fractional scaling, which lays the monitors out
        in logical pixels, each at its own scale."""
        super().__init__(**kw)
        self.output_config = outputs
        self.fractional = fractional
        self.portal = portal
        self.screenshot_permission = screenshot_permission  # "yes", "no" or None (the shell asks)
        self._remote = None

    # ---- start-up -----------------------------------------------------------

    def start_compositor(self):
        share = self.user_dir("share", 0o755)
        extensions = [EXTENSION] + ([APPINDICATOR] if self.tray else [])
        os.makedirs(os.path.join(share, "gnome-shell", "modes"))
        with open(os.path.join(share, "gnome-shell", "modes", "tarnpixel-test.json"), "w") as f:
            json.dump({"parentMode": "user", "enabledExtensions": extensions}, f)
        shutil.copytree(os.path.join(HERE, "gnome-test-extension"),
                        os.path.join(share, "gnome-shell", "extensions", EXTENSION))
        data_dirs = share + ":/usr/local/share:/usr/share"
        for e in (self.env, self.user_env):
            e["XDG_DATA_DIRS"] = data_dirs
        self.start_system_bus()
        self.set_settings()

        argv = ["gnome-shell", "--headless", "--wayland", "--no-x11", "--mode=tarnpixel-test",
                "--wayland-display=wayland-tarnpixel"]
        for _, (w, h), _ in self.output_config:
            argv += ["--virtual-monitor", "%dx%d" % (w, h)]
        self.shell = self.spawn("gnome-shell", argv, as_user=True)

        def started():
            if self.shell.poll() is not None:
                raise RuntimeError("gnome-shell ended: " + self.log("gnome-shell"))
            return os.path.exists(os.path.join(self.runtime, "wayland-tarnpixel")) \
                and self.bus_owner_pid("org.tarnpixel.GnomeTest") and self.bus_owner_pid(MUTTER + ".DisplayConfig")
        wait_for(started, "gnome-shell")
        for e in (self.env, self.user_env):
            e["WAYLAND_DISPLAY"] = os.path.join(self.runtime, "wayland-tarnpixel")
        # The shell's screenshots are for the holder of this name.
        answer = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("org.gnome.Screenshot", 4)), "(u)")
        if answer != (1,):
            raise RuntimeError("cannot own org.gnome.Screenshot: %r" % (answer,))
        self.start_input()
        # The start-up ends in the Overview: Escape, as a person does.
        def left():
            self.overview_state = state = self.overview()
            if state["starting"] or state["animating"]:
                return False
            if state["visible"]:
                self.key("Escape")
                return False
            return True
        try:
            wait_for(left, "the shell to start up and leave the Overview", interval=0.3)
        except TimeoutError as e:
            raise TimeoutError("%s: %s" % (e, self.overview_state)) from None
        # Only now: monitors changed while the shell starts up may keep it waiting
        # for their wallpaper for ever.
        self.set_scales()
        for o in self.outputs():
            # The wallpaper is drawn a moment after the monitor comes up; before
            # that the monitor is plain grey.
            wait_for(lambda: len(np.unique(self.screenshot(o["name"])[o["pixel_height"] // 2], axis=0)) > 10,
                     "the wallpaper on " + o["name"], interval=0.2)
        if self.portal:
            self.start_portal()

    def start_system_bus(self):
        path = os.path.join(self.runtime, "system_bus")
        config = self.user_file("system-bus.conf", wayland._BUS_CONFIG % ("", self.user))
        bus = self.spawn("system-bus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                        "--address=unix:path=" + path, "--print-address=1"],
                         as_user=True, stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the system bus did not start: " + self.log("system-bus"))
        for e in (self.env, self.user_env):
            e["DBUS_SYSTEM_BUS_ADDRESS"] = address

    def set_settings(self):
        w, h = self.output_config[0][1]
        path = os.path.join(self.tmp, "wallpaper.png")
        Image.fromarray(wallpaper(w, h)).save(path, compress_level=1)
        os.chmod(path, 0o644)
        # No banners over the screen (without a display manager the shell tells
        # at once that it cannot lock the screen), no animations.
        for schema, key, value in (("background", "picture-uri", "file://" + path),
                                   ("background", "picture-uri-dark", "file://" + path),
                                   ("background", "picture-options", "stretched"),
                                   ("screensaver", "lock-enabled", "false"),
                                   ("notifications", "show-banners", "false"),
                                   ("interface", "enable-animations", "false")):
            self.run(["gsettings", "set", "org.gnome.desktop." + schema, key, value], as_user=True, check=True)
        if self.fractional:
            self.run(["gsettings", "set", "org.gnome.mutter", "experimental-features", "['scale-monitor-framebuffer']"],
                     as_user=True, check=True)

    def start_input(self):
        # Refused for a moment after the shell has come up.
        path = wait_for(lambda: self.call(REMOTE, "/org/gnome/Mutter/RemoteDesktop", REMOTE, "CreateSession",
                                          None, "(o)"), "a remote desktop session", interval=0.2)
        self._remote = path[0]
        self.call(REMOTE, self._remote, REMOTE + ".Session", "Start")

    def set_scales(self):
        serial = self.display_state()[0]
        logical, x = [], 0
        for n, (name, (w, h), scale) in enumerate(self.output_config):
            mode = "%dx%d@60.000" % (w, h)
            logical.append((x, 0, float(scale), 0, n == 0, [(name, mode, {})]))
            x += round(w / scale) if self.fractional else w
        answer = self.call(MUTTER + ".DisplayConfig", "/org/gnome/Mutter/DisplayConfig", MUTTER + ".DisplayConfig",
                           "ApplyMonitorsConfig",
                           GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, logical, {})))
        if answer is None:
            raise RuntimeError("DisplayConfig refused the monitors")

        def applied():
            return [(o["name"], (o["pixel_width"], o["pixel_height"]), o["scale"]) for o in self.outputs()] \
                == [(n, m, s) for n, m, s in self.output_config]
        wait_for(applied, "the monitors' scales")

    def start_portal(self):
        store = "org.freedesktop.impl.portal.PermissionStore"
        if self.screenshot_permission:
            # The store is started by the bus on the first call.
            answer = self.call(store, "/org/freedesktop/impl/portal/PermissionStore", store, "SetPermission",
                               GLib.Variant("(sbssas)", ("screenshot", True, "screenshot", HOST_APP,
                                                         [self.screenshot_permission])))
            if answer is None:
                raise RuntimeError("the permission store did not take the screenshot permission")
        self.spawn("portal-gnome", ["/usr/libexec/xdg-desktop-portal-gnome"], as_user=True)
        wait_for(lambda: self.bus_owner_pid("org.freedesktop.impl.portal.desktop.gnome"),
                 "xdg-desktop-portal-gnome")
        self.spawn("portal", ["/usr/libexec/xdg-desktop-portal"], as_user=True)
        wait_for(lambda: self.property("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.Screenshot", "version"), "the Screenshot portal")

    def start_tray(self):
        # The AppIndicator extension is the watcher and the host.
        watcher = wayland.WATCHER
        wait_for(lambda: self.property(watcher, "/StatusNotifierWatcher", watcher,
                                       "IsStatusNotifierHostRegistered"), "the shell's StatusNotifier host")

    def sni_item(self, pid):
        # The extension's watcher lists its items as "service@path".
        for entry in self.property(wayland.WATCHER, "/StatusNotifierWatcher", wayland.WATCHER,
                                   "RegisteredStatusNotifierItems") or []:
            service, at, path = entry.partition("@")
            if self.bus_owner_pid(service) == pid:
                return service, path if at else "/StatusNotifierItem"
        return None

    # ---- the compositor's view ------------------------------------------------

    def display_state(self):
        return self.call(MUTTER + ".DisplayConfig", "/org/gnome/Mutter/DisplayConfig", MUTTER + ".DisplayConfig",
                         "GetCurrentState", None, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")

    def outputs(self):
        _, monitors, logical, props = self.display_state()
        physical = props.get("layout-mode", 1) == 2
        modes = {}
        for (connector, _, _, _), monitor_modes, _ in monitors:
            for _, w, h, _, _, _, mode_props in monitor_modes:
                if mode_props.get("is-current"):
                    modes[connector] = (w, h)
        found = []
        for x, y, scale, _, primary, specs, _ in logical:
            for connector, _, _, _ in specs:
                w, h = modes[connector]
                found.append(dict(name=connector, x=x, y=y, scale=scale, primary=primary,
                                  width=w if physical else round(w / scale), height=h if physical else round(h / scale),
                                  pixel_width=w, pixel_height=h))
        return sorted(found, key=lambda o: (o["x"], o["y"]))

    def windows(self):
        """Shown client windows (see wayland.Session.windows); places in stage pixels."""
        answer = self.call("org.tarnpixel.GnomeTest", "/org/tarnpixel/GnomeTest", "org.tarnpixel.GnomeTest",
                           "Windows", None, "(s)")
        outputs = self.outputs()
        found = []
        for w in json.loads(answer[0]) if answer else []:
            if not w["shown"] or not w["pid"]:
                continue
            cx, cy = w["x"] + w["width"] // 2, w["y"] + w["height"] // 2
            w["output"] = next((o["name"] for o in outputs if o["x"] <= cx < o["x"] + o["width"]
                                and o["y"] <= cy < o["y"] + o["height"]), None)
            found.append(w)
        return found

    def screenshot(self, output):
        o = self.output(output)
        return self.shot_area(o["x"], o["y"], o["width"], o["height"])

    def shot_area(self, x, y, width, height):
        """The stage's pixels there as the shell gives them: HxWx3 uint8."""
        path = os.path.join(self.runtime, "shot-%d.png" % len(self.procs))
        answer = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                           "ScreenshotArea", GLib.Variant("(iiiibs)", (x, y, width, height, False, path)), "(bs)")
        if not answer or not answer[0]:
            raise RuntimeError("the shell gave no screenshot: %r" % (answer,))
        try:
            with open(answer[1], "rb") as f:
                return np.asarray(Image.open(io.BytesIO(f.read())).convert("RGB"))
        finally:
            os.unlink(answer[1])

    def overview(self):
        """The Activities overview: visible, animating, and whether the shell is starting up."""
        return json.loads(self.call("org.tarnpixel.GnomeTest", "/org/tarnpixel/GnomeTest", "org.tarnpixel.GnomeTest",
                                    "Overview", None, "(s)")[0])

    def pointer(self):
        answer = self.call("org.tarnpixel.GnomeTest", "/org/tarnpixel/GnomeTest", "org.tarnpixel.GnomeTest",
                           "Pointer", None, "(ai)")
        return tuple(answer[0])

    # ---- input --------------------------------------------------------------

    def _remote_call(self, method, signature, *args):
        if self.call(REMOTE, self._remote, REMOTE + ".Session", method, GLib.Variant(signature, args)) is None:
            raise RuntimeError("RemoteDesktop refused %s%r" % (method, args))

    def move(self, x, y):
        """Layout coordinates are device pixels here (units of the logical layout with
        fractional scaling): whole numbers only."""
        # Relative motion only (absolute needs a screen cast stream), from where
        # the pointer is. The shell multiplies a motion by the scale of the
        # monitor it starts on, and keeps one that would end far on another
        # monitor on its own: to the edge first, then one pixel over. Motions
        # close together may be merged, so one at a time, each seen arrive.
        target = (int(x), int(y))
        outputs = self.outputs()

        def on(p):
            return next((o for o in outputs if o["x"] <= p[0] < o["x"] + o["width"]
                         and o["y"] <= p[1] < o["y"] + o["height"]), None)

        def step():
            now = self.pointer()
            if now == target:
                return True
            here, there = on(now), on(target)
            goal = target
            if here and there and here is not there:
                edge = (min(max(target[0], here["x"]), here["x"] + here["width"] - 1),
                        min(max(target[1], here["y"]), here["y"] + here["height"] - 1))
                goal = edge if edge != now else (now[0] + (target[0] > now[0]) - (target[0] < now[0]),
                                                 now[1] + (target[1] > now[1]) - (target[1] < now[1]))
            # In the logical layout of fractional scaling a motion counts in units as it is.
            scale = here["scale"] if here and not self.fractional else 1
            self._remote_call("NotifyPointerMotionRelative", "(dd)", (goal[0] - now[0]) / scale,
                              (goal[1] - now[1]) / scale)
            wait_for(lambda: self.pointer() != now, "the pointer to move from %d, %d" % now)
            return self.pointer() == target
        wait_for(step, "the pointer at %d, %d" % target)

    def press(self, button=1):
        self._remote_call("NotifyPointerButton", "(ib)", BUTTONS[button], True)

    def release(self, button=1):
        self._remote_call("NotifyPointerButton", "(ib)", BUTTONS[button], False)

    def key(self, name, down=None):
        """A key by keysym name; down True or False for one half only."""
        sym = KEYSYMS[name] if name in KEYSYMS else ord(name)
        for d in ((True, False) if down is None else (down,)):
            self._remote_call("NotifyKeyboardKeysym", "(ub)", sym, d)

    def close(self):
        if self._remote and self._bus:
            try:
                self.call(REMOTE, self._remote, REMOTE + ".Session", "Stop")
            except Exception:
                pass
        super().close()


if __name__ == "__main__":
    # A session to look at by hand: python3 gnome.py
    wayland.look_by_hand(Gnome())
