"""What every throw-away Wayland session for driving tarnpixel shares.

A compositor's fixture (sway.py and the others) derives from Session and adds
the compositor itself, its window tree, its outputs, screenshots and input.
Session gives them:

- an ordinary user to run the session as, since compositors refuse root: as
  root, the user USER (made once with useradd); otherwise the current user;
- a private XDG_RUNTIME_DIR (0700, the user's), a home and config folders;
- a private session bus, the user's, with the AT-SPI bus on it; root may
  connect to it too, so the program, grim and wl-paste can run as root and
  reach the session through the Wayland socket's absolute path;
- a StatusNotifier watcher and host; the menu is driven over DBusMenu as a
  host does when the user picks an item;
- the notification service of notifications.py, the upload peer and the
  PHP server that the X11 tests use, wl-paste and wl-copy.

Everything started carries a marker in its environment, so close() ends all
of it, also what bus activation started, even after a failed start.

Run with Debian's /usr/bin/python3: PIL, numpy and gi come from Debian.
"""

import grp
import json
import os
import pwd
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

import numpy as np
from PIL import Image

from gi.repository import Gio, GLib

from desktop import PYTHON, TIMEOUT, Program, _become_subreaper, _end_group, _marked_pids, _reap, binary, wait_for, walk

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import accepts, free_port  # noqa: E402,F401

USER = "tarnpixel-wl"  # the session's user when the tests run as root
SERVER_DIR = os.path.join(HERE, "..", "..", "server")
# What the X11 clipboard owner offers as text; on Wayland the same names as MIME types.
TEXT_TYPES = ("UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8")
WATCHER = "org.kde.StatusNotifierWatcher"


def session_user():
    """(uid, gid, name) to run the session as."""
    if os.getuid() != 0:
        p = pwd.getpwuid(os.getuid())
        return p.pw_uid, p.pw_gid, p.pw_name

    def made():
        try:
            p = pwd.getpwnam(USER)
            return p.pw_uid, p.pw_gid, p.pw_name
        except KeyError:
            # Tests side by side may make it at the same time: one wins, the
            # others find it on the next look.
            subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                            "--shell", "/usr/sbin/nologin", USER], capture_output=True)
            return None
    return wait_for(made, "the user " + USER, interval=0.2)


class App(Program):
    """A running tarnpixel."""

    def __init__(self, session, proc):
        self.session = session
        self.proc = proc
        self.pid = proc.pid
        self.log_path = proc.log_path

    def running(self):
        return self.proc.poll() is None

    def windows(self):
        """The process's windows in the compositor's tree (see Session.windows)."""
        return [w for w in self.session.windows() if w["pid"] == self.pid]

    def wait_tray(self):
        """Waits for the process's item in the StatusNotifier host, and for the
        host to show it where it draws; returns the item."""
        item = wait_for(lambda: self.session.sni_item(self.pid), "the tray item of tarnpixel")
        wait_for(lambda: self.session.tray_shown(self.pid), "the tray icon on the screen")
        return item

    def wait_idle(self):
        """Waits until the item is in the tray and no window of the process
        is in the compositor's tree (start-up over, no overlay, no editor)."""
        item = self.wait_tray()
        wait_for(lambda: not self.windows(), "no window of tarnpixel on the screen")
        return item

    def menu(self):
        """The tray menu as the host gets it: [(caption, enabled)], top to bottom."""
        return [(i["label"], i["enabled"]) for i in self.session.sni_menu(self.pid)]

    def choose(self, caption, token=None):
        """Picks the menu item with this caption, as the host does on a click; token:
        an activation token the host hands over first."""
        self.session.sni_choose(self.pid, caption, token)

    def control(self, role, name):
        """Where a shown control of the program is on the layout: (x, y) of its
        middle, or None. AT-SPI gives places in Qt's idea of the window's place,
        which Wayland does not tell it; the compositor's tree gives the real one."""
        tree = self.session.atspi(self.pid)
        placed = {w["title"]: w for w in self.windows()}
        for top in tree["children"] if tree else []:
            window = placed.get(top["name"])
            if not window or "showing" not in top["states"] or not top["extents"]:
                continue
            for n in walk(top):
                if n["role"] == role and n["name"] == name and "showing" in n["states"]:
                    x, y, w, h = n["extents"]
                    return (window["x"] + x - top["extents"][0] + w / 2,
                            window["y"] + y - top["extents"][1] + h / 2)
        return None

    def click_control(self, role, name):
        """Clicks a shown control, as a person does (see control)."""
        x, y = wait_for(lambda: self.control(role, name), "the %s %r" % (role, name))
        self.session.move(x, y)
        self.session.click(1)

    def error_box(self):
        """The texts of the labels of the program's shown error box, or None."""
        tree = self.session.atspi(self.pid)
        for w in tree["children"] if tree else []:
            if w["name"] == "tarnpixel" and "showing" in w["states"]:
                labels = [n["name"] for n in walk(w) if n["role"] == "label" and n["name"]]
                if labels:
                    return labels
        return None


class Session:
    """Derived classes set `compositor` (the name for logs and XDG_CURRENT_DESKTOP)
    and implement start_compositor, windows, outputs, screenshot and the input
    calls; see there."""

    compositor = None

    def __init__(self, tray=True, activation=True):
        self.tray = tray  # start a StatusNotifier watcher and host
        self.activation = activation  # the bus starts the system's services (portals) when asked
        self.marker = uuid.uuid4().hex
        self.procs = []  # (name, Popen), in start order
        self.apps = []
        self.env = None
        self.user_env = None
        self._bus = None
        # Readable by the session's user: its config and pictures live here.
        self.tmp = tempfile.mkdtemp(prefix="tarnpixel-wayland-")
        os.chmod(self.tmp, 0o755)

    # ---- life cycle -------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        _become_subreaper()
        self.uid, self.gid, self.user = session_user()
        self.as_root = os.getuid() == 0
        self.runtime = self.user_dir("runtime", 0o700)
        self.home = self.user_dir("home", 0o755)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "AT_SPI", "XDG_", "QT_", "WAYLAND", "DISPLAY", "XAUTHORITY",
                                    "GTK_", "GDK_", "DESKTOP_SESSION", "SESSION_MANAGER", "WLR_", "SWAY"))}
        env.update(TARNPIXEL_DESKTOP=self.marker, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   XDG_RUNTIME_DIR=self.runtime, XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP=self.compositor or "", XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"))
        if self.as_root:
            # Root's programs reach the session by the socket's absolute path; their
            # own runtime folder is root's, as Qt wants it.
            env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="runtime-", dir=self.tmp)
        else:
            env["HOME"] = self.home
        self.env = env
        self.user_env = dict(env, HOME=self.home, USER=self.user, LOGNAME=self.user, XDG_RUNTIME_DIR=self.runtime)
        for d in (".config", ".cache", ".local/share"):
            self.user_dir(os.path.join("home", d), 0o755)

        self.start_bus()
        self.start_compositor()
        if not self.env.get("WAYLAND_DISPLAY", "").startswith("/"):
            raise RuntimeError("start_compositor gave no absolute WAYLAND_DISPLAY")
        self.user_env["WAYLAND_DISPLAY"] = self.env["WAYLAND_DISPLAY"]
        if self.tray:
            self.start_tray()

    def user_dir(self, name, mode):
        """A folder of the session's user in the session's own."""
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        if self.as_root:
            os.chown(path, self.uid, self.gid)
        return path

    def user_file(self, name, text, mode=0o644):
        """A file of the session's user in the session's folder; its path."""
        path = os.path.join(self.tmp, name)
        with open(path, "w" if isinstance(text, str) else "wb") as f:
            f.write(text)
        os.chmod(path, mode)
        if self.as_root:
            os.chown(path, self.uid, self.gid)
        return path

    def start_bus(self):
        path = os.path.join(self.runtime, "bus")
        # The session's bus lets in its user, and root: the tests' programs may run as root.
        config = self.user_file("session-bus.conf", _BUS_CONFIG % (
            "<standard_session_servicedirs/>" if self.activation else "", self.user))
        bus = self.spawn("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                  "--address=unix:path=" + path, "--print-address=1"],
                         as_user=True, stdout=subprocess.PIPE)
        # The pipe stays open: the daemon dies of SIGPIPE if it writes to a closed one.
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start: " + self.log("dbus"))
        for e in (self.env, self.user_env):
            e["DBUS_SESSION_BUS_ADDRESS"] = address
        self.spawn("atspi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], as_user=True)
        wait_for(lambda: self.bus_owner_pid("org.a11y.Bus"), "the AT-SPI bus")

    def close(self):
        """Ends everything this session started, newest first. Never raises."""
        if self._bus:
            try:
                self._bus.close_sync(None)
            except GLib.Error:
                pass
            self._bus = None
        for app in self.apps:
            _end_group(app.proc)
        for _, proc in reversed(self.procs):
            _end_group(proc)
        for pid in _marked_pids(self.marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        _reap()
        # The document portal mounts a FUSE folder in the runtime folder; it outlives its
        # daemon and would keep the session's folder from going.
        for point in _mounts_under(self.tmp):
            subprocess.run(["umount", "--lazy", point], stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", self.tmp])

    # ---- processes ----------------------------------------------------------

    def _user_argv(self, argv):
        if not self.as_root:
            return list(argv)
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--init-groups", "--"] + list(argv)

    def spawn(self, name, argv, as_user=False, env=None, **kw):
        """Starts a program in a process group of its own, its output in the
        log NAME (unless told otherwise); as the session's user if as_user,
        else as this process's user, with the session's environment."""
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        kw.setdefault("stdout", log)
        kw.setdefault("stderr", log)
        base = self.user_env if as_user else self.env
        proc = subprocess.Popen(self._user_argv(argv) if as_user else argv, env=dict(base, **(env or {})),
                                stdin=kw.pop("stdin", subprocess.DEVNULL), start_new_session=True, **kw)
        log.close()
        proc.log_path = log.name
        self.procs.append((name, proc))
        return proc

    def run(self, argv, as_user=False, check=False, env=None, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("timeout", TIMEOUT)
        base = self.user_env if as_user else self.env
        return subprocess.run(self._user_argv(argv) if as_user else argv, env=dict(base, **(env or {})),
                              check=check, **kw)

    def log(self, name):
        try:
            with open(os.path.join(self.tmp, name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def start_app(self, extra_env=None, path=None, as_user=False):
        """Starts tarnpixel (path, else the build's) in this session: as this
        process's user, reaching the session by the socket's absolute path, or
        as the session's user (from a copy when the build is not readable to it)."""
        path = path or binary()
        if as_user and self.as_root and not _readable_by(path, self.uid, self.gid):
            copy = os.path.join(self.user_dir("bin", 0o755), os.path.basename(path))
            # Put in place by a rename: an earlier copy may still be running.
            shutil.copy(path, copy + ".new")
            os.chmod(copy + ".new", 0o755)
            os.replace(copy + ".new", copy)
            path = copy
        env = dict(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.update(extra_env or {})
        proc = self.spawn("app%d" % len(self.apps), [path], as_user=as_user, env=env)
        app = App(self, proc)
        self.apps.append(app)
        return app

    # ---- the compositor: derived classes ----------------------------------

    def start_compositor(self):
        """Starts the compositor as the session's user, waits until it takes
        clients and sets self.env["WAYLAND_DISPLAY"] to its socket's absolute path."""
        raise NotImplementedError

    def windows(self):
        """Every client window in the compositor's tree, mapped ones only, as
        dicts: pid, title, app_id, x, y, width, height (layout coordinates,
        logical pixels), output (its name), focused, fullscreen."""
        raise NotImplementedError

    def outputs(self):
        """The outputs, as dicts: name, x, y, width, height (layout coordinates,
        logical pixels), scale, and pixel_width, pixel_height (its mode)."""
        raise NotImplementedError

    def screenshot(self, output):
        """What the output shows, in its own device pixels: HxWx3 uint8."""
        raise NotImplementedError

    def move(self, x, y):
        """Puts the pointer at x, y of the layout (logical pixels; fractions
        reach device pixels on a scaled output)."""
        raise NotImplementedError

    def press(self, button=1):
        raise NotImplementedError

    def release(self, button=1):
        raise NotImplementedError

    def key(self, name):
        """Presses and releases a key, by X keysym name ("Return", "Escape")."""
        raise NotImplementedError

    def click(self, button=1):
        self.press(button)
        self.release(button)

    def tray_shown(self, pid):
        """Whether the host shows the item of process pid on the screen (a host
        that draws nothing: always)."""
        return True

    # ---- common to every compositor -----------------------------------------

    def output(self, name):
        return next(o for o in self.outputs() if o["name"] == name)

    def wait_windows(self, pid, condition, what):
        """Polls the compositor's tree until condition(windows of pid) is true;
        returns those windows. Windows count once the compositor has placed them."""
        def placed():
            mine = [w for w in self.windows() if w["pid"] == pid]
            return [mine] if condition(mine) else None
        return wait_for(placed, what)[0]

    def bus(self):
        """This process's own connection to the session bus."""
        if not self._bus:
            self._bus = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        return self._bus

    def call(self, dest, path, interface, method, args=None, reply=None):
        """A D-Bus call on the session bus; its unpacked answer, or None when it fails."""
        try:
            answer = self.bus().call_sync(dest, path, interface, method, args,
                                          GLib.VariantType(reply) if reply else None,
                                          Gio.DBusCallFlags.NONE, int(TIMEOUT * 1000), None)
        except GLib.Error:
            return None
        return answer.unpack() if answer is not None else ()

    def property(self, dest, path, interface, name):
        answer = self.call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (interface, name)), "(v)")
        return answer[0] if answer else None

    def bus_owner_pid(self, name):
        """The pid of the process owning name on the session bus, or None."""
        answer = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")
        return answer[0] if answer else None

    def atspi(self, pid):
        """The AT-SPI tree of the process as desktop.Desktop.atspi gives it, or None.
        Wayland windows do not know where they are: extents are the window's own."""
        r = self.run([PYTHON, os.path.join(HERE, "atspi_dump.py"), str(pid)], text=True)
        if r.returncode != 0:
            return None
        return json.loads(r.stdout)

    # ---- the tray -----------------------------------------------------------

    def start_tray(self):
        self.spawn("sni-watcher", ["status-notifier-watcher"], as_user=True)
        wait_for(lambda: self.bus_owner_pid(WATCHER), "the StatusNotifier watcher")
        self.start_tray_host()
        wait_for(lambda: self.property(WATCHER, "/StatusNotifierWatcher", WATCHER,
                                       "IsStatusNotifierHostRegistered"), "the StatusNotifier host")

    def start_tray_host(self):
        """A host that only registers with the watcher; a compositor's fixture
        puts one on the screen instead where it can (waybar's tray on sway)."""
        host = self.spawn("sni-host", [PYTHON, os.path.join(HERE, "sni_host.py")], stdout=subprocess.PIPE)
        if not select.select([host.stdout], [], [], TIMEOUT)[0] or host.stdout.readline() != b"ready\n":
            raise RuntimeError("the StatusNotifier host did not start: " + self.log("sni-host"))

    def sni_item(self, pid):
        """(bus name, object path) of the item process pid registered, or None."""
        for entry in self.property(WATCHER, "/StatusNotifierWatcher", WATCHER,
                                   "RegisteredStatusNotifierItems") or []:
            service, slash, path = entry.partition("/")
            if self.bus_owner_pid(service) == pid:
                return service, slash + path if slash else "/StatusNotifierItem"
        return None

    def _menu_of(self, pid):
        service, path = self.sni_item(pid)
        menu = self.property(service, path, "org.kde.StatusNotifierItem", "Menu")
        return service, menu

    def sni_menu(self, pid):
        """The item's menu as a host reads it: dicts of id, label, enabled, visible."""
        service, menu = self._menu_of(pid)
        self.call(service, menu, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)))
        answer = self.call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = []
        for child in answer[1][2] if answer else []:
            number, props, _ = child
            if props.get("type") == "separator" or not props.get("visible", True):
                continue
            items.append(dict(id=number, label=props.get("label", "").replace("_", ""),
                              enabled=props.get("enabled", True), visible=props.get("visible", True)))
        return items

    def sni_choose(self, pid, caption, token=None):
        """What a host does when the user opens the menu and clicks the item; with a
        token, it hands the item an activation token for the click first (KDE's
        StatusNotifierItem.ProvideXdgActivationToken)."""
        service, menu = self._menu_of(pid)
        if token:
            path = self.sni_item(pid)[1]
            self.call(service, path, "org.kde.StatusNotifierItem", "ProvideXdgActivationToken",
                      GLib.Variant("(s)", (token,)))
        item = next(i for i in self.sni_menu(pid) if i["label"] == caption)
        stamp = int(time.monotonic() * 1000) & 0xffffffff

        def event(number, kind):
            self.call(service, menu, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (number, kind, GLib.Variant("i", 0), stamp)))
        event(0, "opened")
        event(item["id"], "clicked")
        event(0, "closed")

    # ---- notifications --------------------------------------------------------

    def start_notifications(self):
        """The notification service of notifications.py; notifications() reads its notes."""
        self.notes_path = os.path.join(self.tmp, "notifications.jsonl")
        notes = self.spawn("notifications", [PYTHON, os.path.join(HERE, "notifications.py"), self.notes_path],
                           stdout=subprocess.PIPE)
        if not select.select([notes.stdout], [], [], TIMEOUT)[0] or notes.stdout.readline() != b"ready\n":
            raise RuntimeError("the notification service did not start: " + self.log("notifications"))

    def notifications(self):
        """Every notification shown so far, oldest first."""
        try:
            with open(self.notes_path) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    # ---- the clipboard --------------------------------------------------------

    def clipboard(self, mime="text/plain;charset=utf-8"):
        """The clipboard's bytes of that type, as wl-paste reads them; None when
        it is empty or does not offer the type."""
        r = self.run(["wl-paste", "--no-newline", "--type", mime])
        return r.stdout if r.returncode == 0 else None

    def clipboard_types(self):
        """The types the clipboard offers now; [] when it is empty."""
        r = self.run(["wl-paste", "--list-types"], text=True)
        return r.stdout.split() if r.returncode == 0 else []

    def set_clipboard(self, data, mime="text/plain;charset=utf-8"):
        """Puts data on the clipboard as another program does (wl-copy, which
        stays to serve it until someone else takes it)."""
        # A compositor gives wl-copy the selection only once its surface has had the
        # keyboard; on a loaded machine that is missed now and then: then it asks again.
        deadline = time.monotonic() + TIMEOUT
        while True:
            proc = self.spawn("wl-copy-%d" % len(self.procs), ["wl-copy", "--foreground", "--type", mime],
                              stdin=subprocess.PIPE)
            proc.stdin.write(data)
            proc.stdin.close()
            try:
                wait_for(lambda: self.clipboard(mime) == data, "our text on the clipboard",
                         timeout=min(5, max(0.1, deadline - time.monotonic())))
                return proc
            except TimeoutError:
                _end_group(proc)
                if time.monotonic() > deadline:
                    raise

    # ---- the upload server ------------------------------------------------------

    def start_php(self, port, store):
        """The project's upload server on 127.0.0.1:port, keeping pictures in store."""
        proc = self.spawn("php-%d" % port, ["php", "-S", "127.0.0.1:%d" % port, "-t", SERVER_DIR],
                          env=dict(TARNPIXEL_UPLOAD_STORE=store))
        wait_for(lambda: accepts(port) or proc.poll() is not None, "php -S")
        if proc.poll() is not None:
            raise RuntimeError("php -S did not start: " + self.log("php-%d" % port))
        return proc


_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  %s
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="%s"/>
    <allow user="root"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
"""


def select_binary():
    """The build's tarnpixel-select."""
    return os.environ.get("TARNPIXEL_SELECT") or os.path.join(HERE, "..", "..", "build", "tarnpixel-select")


def wallpaper(width, height, seed=0):
    """A picture in which every pixel differs from its neighbours in some channel,
    so a cut one pixel off or a scaled copy never matches."""
    y, x = np.mgrid[0:height, 0:width]
    r = (x * 3 + seed * 50) & 255
    g = (y * 5 + seed * 90) & 255
    b = ((x * 7) ^ (y * 11) ^ (seed * 37)) & 255
    return np.dstack([r, g, b]).astype(np.uint8)


def expected_cut(session, shots, press, release):
    """The picture of the dragged rectangle (layout points) from what the outputs
    showed (shots: name to picture), and its scale, as README's rule has it: the
    finest of the outputs it touches, each result pixel the output pixel under its
    centre (a coarser output's pixels repeated, nearest)."""
    (x1, y1), (x2, y2) = press, release
    outputs = session.outputs()
    touched = [o for o in outputs if o["x"] < x2 and x1 < o["x"] + o["width"]
               and o["y"] < y2 and y1 < o["y"] + o["height"]]
    scale = max(o["scale"] for o in touched)
    width, height = round((x2 - x1) * scale), round((y2 - y1) * scale)
    cx = x1 + (np.arange(width) + 0.5) / scale
    cy = y1 + (np.arange(height) + 0.5) / scale
    out = np.zeros((height, width, 3), np.uint8)
    for o in touched:
        cols = np.nonzero((cx >= o["x"]) & (cx < o["x"] + o["width"]))[0]
        rows = np.nonzero((cy >= o["y"]) & (cy < o["y"] + o["height"]))[0]
        sx = np.floor((cx[cols] - o["x"]) * o["scale"]).astype(int)
        sy = np.floor((cy[rows] - o["y"]) * o["scale"]).astype(int)
        out[rows[:, None], cols[None, :]] = shots[o["name"]][sy[:, None], sx[None, :]]
    return out, scale


def reference_jpeg(tmp, pixels):
    """What the export writes for these pixels, by libjpeg's own cjpeg."""
    ppm = os.path.join(tmp, "drawn.ppm")
    Image.fromarray(pixels).save(ppm)
    return subprocess.run(["cjpeg", "-quality", "80", "-baseline", "-dct", "float", ppm],
                          capture_output=True, check=True, timeout=TIMEOUT).stdout


def look_by_hand(session, extra=lambda s: {}):
    """Starts a session to look at by hand, prints how to reach it (and what
    extra(session) names) and keeps it up until Ctrl+C."""
    with session as s:
        names = dict(WAYLAND_DISPLAY=s.env["WAYLAND_DISPLAY"], **extra(s),
                     DBUS_SESSION_BUS_ADDRESS=s.env["DBUS_SESSION_BUS_ADDRESS"], XDG_RUNTIME_DIR=s.runtime)
        print(" ".join("%s=%s" % kv for kv in names.items()), flush=True)
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass


def _mounts_under(folder):
    """The mount points inside FOLDER, deepest first."""
    points = []
    with open("/proc/self/mounts") as f:
        for line in f:
            point = line.split()[1].replace("\\040", " ")
            if point.startswith(folder.rstrip("/") + "/"):
                points.append(point)
    return sorted(points, key=len, reverse=True)


def _readable_by(path, uid, gid):
    """Whether that user may run the file: every folder above it searchable, the file readable."""
    groups = {gid} | {g.gr_gid for g in grp.getgrall() if pwd.getpwuid(uid).pw_name in g.gr_mem}
    parts = os.path.abspath(path).split(os.sep)
    for i in range(2, len(parts) + 1):
        p = os.sep.join(parts[:i])
        st = os.stat(p)
        need = 0o5 if i == len(parts) else 0o1
        if st.st_uid == uid:
            bits = st.st_mode >> 6
        elif st.st_gid in groups:
            bits = st.st_mode >> 3
        else:
            bits = st.st_mode
        if bits & need != need:
            return False
    return True
