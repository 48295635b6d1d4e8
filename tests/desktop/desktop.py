"""A throw-away X desktop for driving tarnpixel like a person does.

Desktop() starts Xvfb on a free display, a private D-Bus session with the
AT-SPI bus, openbox, optionally a tray host (trayer, XEmbed; or with
tray="sni" a StatusNotifier watcher and GTK host) and xcompmgr, and puts a
known picture on the root window. Everything it starts runs in its own
process group and carries a marker in its environment, so close() can end all
of it, also what those processes spawned, even after a failed start.

Run with Debian's /usr/bin/python3: pyatspi, PIL and numpy come from Debian.
"""

import ctypes
import io
import itertools
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import uuid

import numpy as np
from PIL import Image

import session_watch

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # the one with pyatspi
TIMEOUT = 20.0  # for anything we wait for; generous for a busy machine


def binary():
    path = os.environ.get("TARNPIXEL_BINARY")
    if not path:
        path = os.path.join(HERE, "..", "..", "build", "tarnpixel")
    return os.path.abspath(path)


def wait_for(condition, what, timeout=TIMEOUT, interval=0.05):
    """Polls condition() until it returns something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


class _CursorImage(ctypes.Structure):  # XFixesCursorImage
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class SetWindowAttributes(ctypes.Structure):  # XSetWindowAttributes
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


class _ClientMessage(ctypes.Structure):  # XClientMessageEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                ("pad", ctypes.c_long * 12)]  # to the size of XEvent


_P, _ULONG, _INT, _UINT = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
_PROTOTYPES = [  # name, result, arguments
    ("XOpenDisplay", _P, [ctypes.c_char_p]),
    ("XCloseDisplay", _INT, [_P]),
    ("XFree", _INT, [_P]),
    ("XSync", _INT, [_P, _INT]),
    ("XFlush", _INT, [_P]),
    ("XDefaultRootWindow", _ULONG, [_P]),
    ("XInternAtom", _ULONG, [_P, ctypes.c_char_p, _INT]),
    ("XGetSelectionOwner", _ULONG, [_P, _ULONG]),
    ("XSendEvent", _INT, [_P, _ULONG, _INT, ctypes.c_long, _P]),
    ("XGrabKeyboard", _INT, [_P, _ULONG, _INT, _INT, _INT, _ULONG]),
    ("XUngrabKeyboard", _INT, [_P, _ULONG]),
    ("XCreateWindow", _ULONG, [_P, _ULONG, _INT, _INT, _UINT, _UINT, _UINT, _INT, _UINT, _P, _ULONG,
                               ctypes.POINTER(SetWindowAttributes)]),
    ("XMapWindow", _INT, [_P, _ULONG]),
    ("XDestroyWindow", _INT, [_P, _ULONG]),
    ("XSelectInput", _INT, [_P, _ULONG, ctypes.c_long]),
]


class _Xlib:
    """The few libX11 calls that no command-line tool offers."""

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        for name, result, arguments in _PROTOTYPES:
            function = getattr(self.lib, name)
            function.restype, function.argtypes = result, arguments
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)

    def selection_owner(self, name):
        atom = self.lib.XInternAtom(self.dpy, name.encode(), 0)
        return self.lib.XGetSelectionOwner(self.dpy, atom)

    def close_request(self, wid):
        """What a window's close box sends: WM_DELETE_WINDOW in WM_PROTOCOLS."""
        event = _ClientMessage(type=33, window=wid, format=32,  # ClientMessage
                               message_type=self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0))
        event.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.lib.XSendEvent(self.dpy, wid, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.dpy)

    def cursor_name(self):
        """The name of the cursor the server shows now ("left_ptr", "cross"...)."""
        fixes = ctypes.CDLL("libXfixes.so.3")
        fixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
        fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        image = fixes.XFixesGetCursorImage(self.dpy)
        name = (image.contents.name or b"").decode()
        self.lib.XFree(image)
        return name

    def grab_keyboard(self):
        """Takes the keyboard from every other client; True if it was free."""
        root = self.lib.XDefaultRootWindow(self.dpy)
        return self.lib.XGrabKeyboard(self.dpy, root, 0, 1, 1, 0) == 0  # GrabModeAsync, CurrentTime

    def ungrab_keyboard(self):
        self.lib.XUngrabKeyboard(self.dpy, 0)
        self.lib.XSync(self.dpy, 0)

    def cover(self, x, y, width, height):
        """Maps a black override-redirect window there and returns its id."""
        attributes = SetWindowAttributes(background_pixel=0, override_redirect=1)
        wid = self.lib.XCreateWindow(self.dpy, self.lib.XDefaultRootWindow(self.dpy), x, y, width, height,
                                     0, 0, 0, None,  # no border; depth, class and visual of the root
                                     (1 << 1) | (1 << 9), ctypes.byref(attributes))  # CWBackPixel, CWOverrideRedirect
        self.lib.XMapWindow(self.dpy, wid)
        self.lib.XSync(self.dpy, 0)
        return wid

    def select_root_exposures(self, on):
        """Asks for the root window's exposures, or no more events of it."""
        self.lib.XSelectInput(self.dpy, self.lib.XDefaultRootWindow(self.dpy), (1 << 15) if on else 0)
        self.lib.XSync(self.dpy, 0)

    def destroy(self, wid):
        self.lib.XDestroyWindow(self.dpy, wid)
        self.lib.XSync(self.dpy, 0)

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None


class Program:
    """What every session's tarnpixel process offers: its exit code and its output."""

    def wait(self, timeout=TIMEOUT):
        """The exit code, once the process has ended."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("tarnpixel did not end") from None

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()


class App(Program):
    """A running tarnpixel."""

    def __init__(self, desktop, proc, pid=None, log_path=None):
        """proc is None for an instance something else started (pid, and the
        file its output goes to)."""
        self.desktop = desktop
        self.proc = proc
        self.pid = proc.pid if proc else pid
        self.log_path = proc.log_path if proc else log_path

    def running(self):
        if self.proc:
            return self.proc.poll() is None
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def windows(self):
        """Mapped top-level windows of the process, tool tips left out: they
        come and go by themselves while the pointer rests on the icon."""
        return [w for w in self.desktop.windows_of(self.pid)
                if "_NET_WM_WINDOW_TYPE_TOOLTIP" not in self.desktop.window_types(w)]

    def tray_icon(self):
        """Waits for the process's icon in the tray: (id, x, y, width, height).
        Under a StatusNotifier host the host draws it: id is None."""
        d = self.desktop
        if d.tray_kind() == "sni":
            return wait_for(d.sni_icon, "the icon in the StatusNotifier host")
        if d.tray_kind() == "panel":
            return wait_for(d.panel_icon, "the icon in the panel of " + d.wm)

        def mine():
            ours = set(self.windows())
            return [icon for icon in d.tray_icons() if int(icon[0], 16) in ours]
        try:
            return wait_for(mine, "the tray icon of tarnpixel")[0]
        except TimeoutError as e:
            raise TimeoutError("%s\nwindows of the process: %s\nrunning: %s\n%s\noutput:\n%s" % (
                e, self.windows(), self.running(), self.desktop.tree(), self.output())) from None

    def wait_idle(self):
        """Waits until the tray icon is the only window of the process on the
        screen (start-up over, no menu, no overlay), and returns the icon."""
        icon = self.tray_icon()
        alone = [] if icon[0] is None else [int(icon[0], 16)]
        wait_for(lambda: self.windows() == alone, "only the tray icon on the screen")
        # Where it is once the start-up's windows are gone (a panel's task list
        # showed the main window's button beside the tray).
        return self.tray_icon()

    def overlay(self):
        """The process's window of at least the whole desktop's size while it is
        on the screen, or None; a window manager may have put it elsewhere."""
        d = self.desktop
        for wid in self.windows():
            g = d.geometry(wid)
            if g and g["viewable"] and g["width"] >= d.width and g["height"] >= d.height:
                return wid
        return None

    def wait_overlay(self):
        """Waits for the overlay and returns its id."""
        return wait_for(self.overlay, "the overlay over the whole desktop")

    def editor(self):
        """Waits for the editor window on the screen and returns its id."""
        def shown():
            for wid in self.windows():
                g = self.desktop.geometry(wid)
                if g and g["viewable"] and not g["override_redirect"] \
                        and self.desktop.title(wid) == "Редактирование":
                    return wid
            return None
        return wait_for(shown, "the editor window")

    def icon_painted(self):
        """Whether the screen shows the tray icon's picture."""
        _, x, y, w, h = self.tray_icon()
        return _has_lens(self.desktop.screenshot()[y:y + h, x:x + w])

    def wait_icon_painted(self):
        """Waits until the tray icon has painted its picture and the screen shows
        it. It is docked before it has painted itself."""
        icon, x, y, w, h = self.tray_icon()
        def painted():
            picture = self.desktop.window_picture(icon)
            return picture is not None and _has_lens(picture)
        wait_for(painted, "the tray icon to paint its picture")
        if self.desktop.compositor:
            # xcompmgr can miss the icon's last repaint while trayer resizes itself
            # for the new icon, and then shows the slot empty until something is
            # drawn there again; a window taken off the place has it repaint the
            # place from what the windows hold.
            self.desktop.repaint_place(x, y, w, h)
        wait_for(self.icon_painted, "the tray icon's picture on the screen")

    def menus(self):
        """Every popup menu the process has shown so far, oldest first."""
        return [p for p in self.desktop.popups(self.pid) if p["role"] in ("popup menu", "menu")]

    def open_menu(self):
        """Right-clicks the tray icon and returns the menu that opens, as
        AT-SPI saw it, with "window" (its X window's geometry) added; the
        pointer stays on the icon."""
        if self.desktop.tray_kind() == "sni":
            return self._open_host_menu()
        if self.desktop.tray_kind() == "panel":
            return self._open_panel_menu()
        before = len(self.menus())
        self.right_click_icon()
        return self.wait_menu(before)

    def right_click_icon(self):
        _, x, y, w, h = self.tray_icon()
        self.desktop.move(x + w // 2, y + h // 2)
        self.desktop.click(3)

    def wait_menu(self, before):
        """The menu shown after the first `before` ones, once its window is on
        the screen (see open_menu)."""
        d = self.desktop
        icon = self.tray_icon()[0]
        menu = wait_for(lambda: self.menus()[before:], "the tray menu")[-1]

        def window():
            for wid in self.windows():
                g = d.geometry(wid)
                if g and g["viewable"] and g["override_redirect"] and wid != int(icon, 16):
                    return g
            return None
        try:
            menu["window"] = wait_for(window, "the tray menu's window")
        except TimeoutError as e:
            raise TimeoutError("%s\nwindows of the process: %s\npopups seen: %s\noutput:\n%s" % (
                e, [(wid, d.geometry(wid)) for wid in self.windows()],
                [p["role"] for p in self.desktop.popups(self.pid)], self.output())) from None
        return menu

    def _open_host_menu(self):
        """The StatusNotifier host draws the item's menu itself, in its own
        AT-SPI tree, with device-pixel extents."""
        d = self.desktop
        _, x, y, w, h = self.tray_icon()
        d.move(x + w // 2, y + h // 2)
        d.click(3)
        menu = wait_for(d.sni_menu, "the host's menu")
        menu["window"] = dict(zip(("x", "y", "width", "height"), menu["extents"]))
        return menu

    def _open_panel_menu(self):
        """A panel that hosts StatusNotifier items itself (xfce4-panel) draws the
        menu in a window of its own, out of the reach of AT-SPI: the items are
        the menu's rows of text, in the order the program gives them."""
        d = self.desktop
        host = d.bus_owner_pid("org.kde.StatusNotifierWatcher")
        before = set(d.windows_of(host))
        self.right_click_icon()

        def window():
            for wid in set(d.windows_of(host)) - before:
                g = d.geometry(wid)
                if g and g["viewable"] and g["override_redirect"] and g["width"] > 50:
                    return g
            return None
        g = wait_for(window, "the panel's menu")

        def rows():
            # Inside the menu's border.
            shot = d.screenshot()[g["y"] + 3:g["y"] + g["height"] - 3, g["x"] + 3:g["x"] + g["width"] - 3]
            shot = shot.astype(int)
            face = np.median(shot.reshape(-1, 3), axis=0)
            inked = (np.abs(shot - face).sum(axis=2) > 90).any(axis=1)
            bands, top = [], None
            for y, on in enumerate(list(inked) + [False]):
                if on and top is None:
                    top = y
                elif not on and top is not None:
                    if y - top >= 5:
                        bands.append((top, y))
                    top = None
            return bands if len(bands) == len(MENU_CAPTIONS) else None
        bands = wait_for(rows, "the panel's menu drawn")
        children = [dict(name=caption, role="menu item", states=[],
                         extents=(g["x"], g["y"] + 3 + top, g["width"], bottom - top))
                    for caption, (top, bottom) in zip(MENU_CAPTIONS, bands)]
        return dict(role="menu", name="", children=children, window=g,
                    extents=(g["x"], g["y"], g["width"], g["height"]))

    def choose(self, caption):
        """Opens the tray menu and clicks the item with this caption."""
        return self.click_item(self.open_menu(), caption)

    def click_item(self, menu, caption):
        """Clicks the item with this caption in a menu open_menu returned."""
        item = next(i for i in menu["children"] if i["name"] == caption)
        # AT-SPI may give logical coordinates (QT_SCALE_FACTOR): place the
        # item by its share of the menu, on the window's device pixels.
        mx, my, mw, mh = menu["extents"]
        x, y, w, h = item["extents"]
        g = menu["window"]
        self.desktop.move(g["x"] + (x - mx + w // 2) * g["width"] // mw,
                          g["y"] + (y - my + h // 2) * g["height"] // mh)
        self.desktop.click(1)
        return menu


class Desktop:
    """monitors: None for one screen of width x height (Xvfb), or a list of
    (x, y, width, height, primary) for Xorg with the dummy driver, one RandR
    monitor each; the screen is then the rectangle enclosing them."""

    def __init__(self, tray=True, compositor=False, background=None,
                 width=1280, height=800, openbox_rc=None, monitors=None, server_args=(), wm="openbox"):
        # The window manager; tray=True then means its own panel's tray, or
        # trayer beside openbox (WINDOW_MANAGERS).
        self.wm = wm
        self.server_args = list(server_args)  # more arguments for the X server
        self.tray = tray  # True: trayer; "sni": a StatusNotifier host; False: none
        self.openbox_rc = openbox_rc  # the text of openbox's rc.xml, else its default
        self.compositor = compositor
        self.monitors = monitors
        if monitors:
            width = max(x + w for x, y, w, h, _ in monitors)
            height = max(y + h for x, y, w, h, _ in monitors)
        self.width, self.height = width, height
        self.background = background if background is not None else test_pattern(width, height)
        self.marker = uuid.uuid4().hex
        self.sni_host = None  # gtk-sni-tray, once started
        self.procs = []  # (name, Popen), in start order
        self.apps = []
        self.tmp = tempfile.mkdtemp(prefix="tarnpixel-desktop-")
        self.env = None
        self.display = None
        self._x = None
        self._watchdog = None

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

    def _spawn(self, name, argv, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        kw.setdefault("stdout", log)
        kw.setdefault("stderr", log)
        proc = subprocess.Popen(argv, env=kw.pop("env", self.env), stdin=subprocess.DEVNULL,
                                start_new_session=True, **kw)
        log.close()
        proc.log_path = log.name
        self.procs.append((name, proc))
        return proc

    def _watch_over_the_session(self):
        """A process of its own ends the session once this one is gone, however
        it ended (a signal, SIGKILL too): it waits for the end of a pipe that
        only this process holds, then does what close() would."""
        read, write = os.pipe()
        self._watchdog = subprocess.Popen([PYTHON, os.path.join(HERE, "session_watch.py"), self.marker, self.tmp],
                                          stdin=read, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          start_new_session=True, env=os.environ)
        os.close(read)
        self._watchdog.pipe = write  # not inherited by anything started later

    def _start(self):
        _become_subreaper()
        self._watch_over_the_session()
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "AT_SPI", "XDG_", "QT_", "WAYLAND", "DISPLAY",
                                    "XAUTHORITY", "GTK_", "DESKTOP_SESSION", "SESSION_MANAGER"))}
        env.update(TARNPIXEL_DESKTOP=self.marker, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                   XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                   XDG_DATA_HOME=os.path.join(self.tmp, "data"))
        self.env = env

        # -displayfd lets the server pick a free display itself: no races
        # between tests running side by side.
        rfd, wfd = os.pipe()
        if self.monitors:
            self._spawn("xorg", self._xorg_command(wfd), pass_fds=(wfd,))
        else:
            self._spawn("xvfb", ["Xvfb", "-displayfd", str(wfd), "-nolisten", "tcp", "-noreset",
                                 "-screen", "0", "%dx%dx24" % (self.width, self.height)]
                        + self.server_args, pass_fds=(wfd,))
        os.close(wfd)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        with os.fdopen(rfd, "rb", buffering=0) as r:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise TimeoutError("Xvfb did not start")
                chunk = r.read(16)
                if not chunk:
                    raise RuntimeError("Xvfb did not start: " + self._log("xvfb"))
                number += chunk
        self.display = ":" + number.decode().strip()
        env["DISPLAY"] = self.display
        self._x = _Xlib(self.display)
        if self.monitors:
            self._split_monitors()

        bus = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--print-address=1"], stdout=subprocess.PIPE)
        # The pipe stays open: the daemon dies of SIGPIPE if it writes to a closed one.
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start: " + self._log("dbus"))
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self._spawn("atspi", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for(lambda: "unix:" in self.run(["xprop", "-root", "AT_SPI_BUS"]).stdout,
                 "the AT-SPI bus")
        self.events_path = os.path.join(self.tmp, "popups.jsonl")
        recorder = self._spawn("atspi-events", [PYTHON, os.path.join(HERE, "atspi_events.py"),
                                                self.events_path], stdout=subprocess.PIPE)
        if not select.select([recorder.stdout], [], [], TIMEOUT)[0] \
                or recorder.stdout.readline() != b"ready\n":
            raise RuntimeError("the AT-SPI event recorder did not start: "
                               + self._log("atspi-events"))

        self.set_background(self.background)
        if self.openbox_rc is not None:
            os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "openbox"))
            with open(os.path.join(env["XDG_CONFIG_HOME"], "openbox", "rc.xml"), "w") as f:
                f.write(self.openbox_rc)
        self._start_window_manager()
        self._wait_until_windows_are_managed()
        if self.tray == "sni":
            self.start_sni_host()
        elif self.tray:
            self.start_tray()
        if self.compositor:
            self._spawn("xcompmgr", ["xcompmgr", "-n"])
            wait_for(lambda: self._x.selection_owner("_NET_WM_CM_S0"), "xcompmgr")
        self.settle()

    def _xorg_command(self, displayfd):
        config = os.path.join(self.tmp, "xorg.conf")
        with open(config, "w") as f:
            f.write(_XORG_DUMMY % (self.width, self.height))
        configdir = os.path.join(self.tmp, "xorg.conf.d")  # none of the system's
        os.mkdir(configdir)
        return ["Xorg", "-displayfd", str(displayfd), "-config", config, "-configdir", configdir,
                "-logfile", os.path.join(self.tmp, "xorg.file.log"), "-nolisten", "tcp", "-noreset",
                "-novtswitch", "-sharevts"]

    def _split_monitors(self):
        """One RandR monitor per entry, on a screen of exactly their size."""
        out = self.run(["xrandr", "--query"], check=True).stdout
        for output in re.findall(r"^(\S+) connected", out, re.M):
            self.run(["xrandr", "--output", output, "--off"], check=True)
        self.run(["xrandr", "--fb", "%dx%d" % (self.width, self.height)], check=True)
        for i, (x, y, w, h, primary) in enumerate(self.monitors):
            name = ("*" if primary else "") + "M%d" % i
            self.run(["xrandr", "--setmonitor", name, "%d/300x%d/200+%d+%d" % (w, h, x, y), "none"],
                     check=True)
        listed = self.run(["xrandr", "--listmonitors"], check=True).stdout
        if not listed.startswith("Monitors: %d" % len(self.monitors)):
            raise RuntimeError("xrandr did not make the monitors: " + listed)

    def start_program(self, name, argv):
        """Another program on this desktop; its output is piped."""
        return self._spawn(name, argv, stdout=subprocess.PIPE)

    def grab_keyboard(self):
        """Holds the keyboard, as another program's menu or a screen locker
        would, until ungrab_keyboard; True if it was free."""
        return self._x.grab_keyboard()

    def ungrab_keyboard(self):
        self._x.ungrab_keyboard()

    def ask_for_root_exposures(self, on=True):
        """As xfwm4 does: a client asks for the root window's exposures, which
        nobody answers (the server's fill is all the root shows)."""
        self._x.select_root_exposures(on)

    def cursor_name(self):
        """The cursor the X server shows now, by name: "left_ptr" is the arrow,
        "cross" the cross-hair."""
        return self._x.cursor_name()

    def _wait_until_windows_are_managed(self):
        """Openbox names itself on the root before it takes in map requests, and
        one that comes meanwhile is lost for good: that window never shows. So
        the desktop is ready once the window manager has taken in a probe
        window (framed it, or for i3, which tells no frame, marked it as
        managed); a probe mapped too early is lost like any other, and the
        next one tells."""
        deadline = time.monotonic() + TIMEOUT
        for n in itertools.count():
            name = "wm-probe-%s-%d" % (self.marker, n)
            probe = self._spawn("wm-probe", ["xlogo", "-name", name, "-geometry", "8x8+0+0"])

            def framed():
                out = self.run(["xdotool", "search", "--all", "--name", "^%s$" % name]).stdout
                mark = "WM_STATE(WM_STATE)" if self.wm == "i3" else "_NET_FRAME_EXTENTS(CARDINAL)"
                return any(mark in self.run(["xprop", "-id", w]).stdout for w in out.split())
            try:
                wait_for(framed, self.wm + " to take in a window",
                         timeout=min(5.0, max(0.0, deadline - time.monotonic())))
                return
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise
            finally:
                _end_group(probe)

    def _start_window_manager(self):
        home = os.path.join(self.tmp, "home")  # where fluxbox and icewm keep their settings
        os.makedirs(home, exist_ok=True)
        if self.wm == "openbox":
            self._spawn("openbox", ["openbox", "--sm-disable"])
            wait_for(lambda: "UTF8_STRING" in self.run(["xprop", "-root", "_OB_THEME"]).stdout, "openbox")
        elif self.wm == "xfwm4":
            _write(os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml",
                                "xfce4-panel.xml"), _XFCE_PANEL)
            self._spawn("xfwm4", ["xfwm4", "--compositor=off", "--sm-client-disable"])
        elif self.wm == "fluxbox":
            _write(os.path.join(home, ".fluxbox", "init"), _FLUXBOX_INIT)
            self._spawn("fluxbox", ["fluxbox", "-rc", os.path.join(home, ".fluxbox", "init")],
                        env=dict(self.env, HOME=home))
        elif self.wm == "i3":
            config = os.path.join(self.tmp, "i3.config")
            _write(config, _I3_CONFIG)
            self._spawn("i3", ["i3", "-c", config], env=dict(self.env, HOME=home))
        elif self.wm == "icewm":
            _write(os.path.join(home, ".icewm", "preferences"), _ICEWM_PREFERENCES)
            self._spawn("icewm", ["icewm"], env=dict(self.env, HOME=home))
        else:
            raise ValueError("no such window manager: %s" % self.wm)
        wait_for(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout,
                 self.wm)

    def _start_panel(self):
        """The window manager's own panel and its tray: xfce4-panel at the top
        beside xfwm4; fluxbox's toolbar, i3bar and icewm's taskbar come with
        their window managers."""
        if self.wm == "xfwm4":
            self._spawn("xfce4-panel", ["xfce4-panel", "--disable-wm-check"])
        wait_for(lambda: self._x.selection_owner("_NET_SYSTEM_TRAY_S0"), "the tray of " + self.wm)

    def start_tray(self):
        if self.wm != "openbox":
            return self._start_panel()
        self._spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right",
                               "--widthtype", "request", "--height", "24"])

        def ready():
            # Mapped once trayer has set itself up; then it takes in icons.
            panel = self.geometry(self.panel())
            return self._x.selection_owner("_NET_SYSTEM_TRAY_S0") and panel and panel["viewable"]
        wait_for(ready, "the tray host")

    def start_sni_host(self):
        self._spawn("sni-watcher", ["status-notifier-watcher"])
        wait_for(lambda: self.bus_owner_pid("org.kde.StatusNotifierWatcher"),
                 "the StatusNotifier watcher")
        self.sni_host = self._spawn("sni-host", ["gtk-sni-tray-standalone", "--bottom", "--end",
                                                 "--size", "24"])

        def registered():
            r = self.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                          "--object-path", "/StatusNotifierWatcher", "--method",
                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                          "IsStatusNotifierHostRegistered"])
            return "true" in r.stdout
        wait_for(registered, "the StatusNotifier host")

    def stop_display(self):
        """Ends the X server, as the end of a session does; the rest of the
        desktop is left to close()."""
        if self._x:  # libX11 would end this process once the display is lost
            self._x.close()
            self._x = None
        server = next(p for name, p in self.procs if name == "xvfb")
        server.terminate()
        server.wait(TIMEOUT)

    def start_notifications(self):
        """A desktop notification service that takes notes of what it is
        asked to show; notifications() reads them."""
        self.notes_path = os.path.join(self.tmp, "notifications.jsonl")
        notes = self._spawn("notifications", [PYTHON, os.path.join(HERE, "notifications.py"),
                                               self.notes_path], stdout=subprocess.PIPE)
        if not select.select([notes.stdout], [], [], TIMEOUT)[0] \
                or notes.stdout.readline() != b"ready\n":
            raise RuntimeError("the notification service did not start: " + self._log("notifications"))

    def start_clipboard_manager(self, mode="multiple"):
        """A clipboard manager (clipboard_manager.py, which says what MODE
        does) that keeps the clipboard of a program that asks it to as it
        exits; clipboard_manager_log() reads what it did."""
        self.clipboard_log_path = os.path.join(self.tmp, "clipboard-manager.jsonl")
        manager = self._spawn("clipboard-manager", [PYTHON, os.path.join(HERE, "clipboard_manager.py"),
                                                    mode, self.clipboard_log_path], stdout=subprocess.PIPE)
        if not select.select([manager.stdout], [], [], TIMEOUT)[0] \
                or manager.stdout.readline() != b"ready\n":
            raise RuntimeError("the clipboard manager did not start: " + self._log("clipboard-manager"))
        return manager

    def clipboard_manager_log(self):
        """What the clipboard manager did so far, oldest first."""
        try:
            with open(self.clipboard_log_path) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def selection_owner(self, name):
        """The window that owns the X selection of that name, or 0."""
        return self._x.selection_owner(name)

    def notifications(self):
        """Every notification shown so far, oldest first."""
        try:
            with open(self.notes_path) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def close(self):
        """Ends everything this desktop started, newest first. Never raises."""
        if self._x:  # before the server goes: libX11 exits the process on a lost display
            self._x.close()
            self._x = None
        for app in self.apps:
            if app.proc:
                _end_group(app.proc)
        for _, proc in reversed(self.procs):
            _end_group(proc)
        # Whatever those spawned outside their groups (bus activation) still
        # carries the marker.
        for pid in _marked_pids(self.marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        _reap()
        subprocess.run(["rm", "-rf", self.tmp])
        if self._watchdog:
            os.close(self._watchdog.pipe)
            try:
                self._watchdog.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self._watchdog.kill()
            self._watchdog = None

    def _log(self, name):
        try:
            with open(os.path.join(self.tmp, name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- commands ---------------------------------------------------------

    def run(self, argv, check=False, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=check,
                              timeout=TIMEOUT, **kw)

    def settle(self):
        """Returns once the X server has handled everything sent to it so far."""
        self.run(["xprop", "-root", "-len", "0", "_NET_ACTIVE_WINDOW"])

    def active_window(self):
        """The window the window manager calls active (_NET_ACTIVE_WINDOW), or None."""
        out = self.run(["xdotool", "getactivewindow"]).stdout.strip()
        return int(out) if out else None

    def window_manager_caught_up(self):
        """Returns once the window manager has handled everything sent to it so
        far: it has answered a request sent after it, for one desktop more."""
        def count():
            m = re.search(r"= (\d+)", self.run(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"]).stdout)
            return int(m.group(1)) if m else None
        want = wait_for(count, "the number of desktops") + 1
        self.run(["xdotool", "set_num_desktops", str(want)], check=True)
        wait_for(lambda: count() == want, "the window manager to catch up")

    def set_background(self, picture):
        """picture: '#rrggbb' or an HxWx3 uint8 array, tiled from the top-left corner."""
        if isinstance(picture, str):
            self.run(["hsetroot", "-solid", picture], check=True)
        else:
            path = os.path.join(self.tmp, "background.png")
            Image.fromarray(picture).save(path)
            self.run(["hsetroot", "-tile", path], check=True)
        self.background = picture

    def adopt_app(self, pid, log_path):
        """An instance that something else started, such as tarnpixel-select."""
        app = App(self, None, pid, log_path)
        self.apps.append(app)
        return app

    def start_app(self, extra_env=None, path=None):
        env = dict(self.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        env.update(extra_env or {})
        proc = self._spawn("app%d" % len(self.apps), [path or binary()], env=env)
        app = App(self, proc)
        self.apps.append(app)
        return app

    def bus_owner_pid(self, name):
        """The pid of the process owning name on the session bus, or None."""
        r = self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                      "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus.GetConnectionUnixProcessID", name])
        m = re.match(r"\(uint32 (\d+),\)", r.stdout.strip())
        return int(m.group(1)) if r.returncode == 0 and m else None

    # ---- windows ----------------------------------------------------------

    def tree(self):
        return self.run(["xwininfo", "-root", "-tree"]).stdout

    def tray_kind(self):
        """How the program's icon shows now: "trayer", "sni" (gtk-sni-tray draws
        it), "panel" (xfce4-panel's tray, a StatusNotifier host, draws it) or
        "docked" (embedded in the window manager's own panel)."""
        if self.sni_host is not None and self.sni_host.poll() is None:
            return "sni"
        if self.wm == "xfwm4":
            return "panel"
        return "trayer" if self.wm == "openbox" else "docked"

    def panel_icon(self):
        """(None, x, y, width, height) of the program's icon where the panel
        draws it: the box of its blue lens, or None. The tray is the panel's
        right end; the task list on its left shows the same icon on the main
        window's button while that is shown."""
        rows = 32  # the top panel's
        shot = self.screenshot()[:rows].astype(int)
        r, g, b = shot[..., 0], shot[..., 1], shot[..., 2]
        ys, xs = np.nonzero((b > r + 60) & (b > g + 30))
        if not len(xs):
            return None
        tray = xs > xs.max() - rows
        ys, xs = ys[tray], xs[tray]
        return (None, int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1))

    def panel(self):
        """The id of trayer's panel window, or None."""
        for line in self.tree().splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "panel"', line)
            if m:
                return m.group(1)
        return None

    def tray_icons(self):
        """(id, x, y, width, height) of every icon docked in the tray, screen coordinates."""
        if self.wm != "openbox":
            return self._docked_icons()
        lines = self.tree().splitlines()
        icons = []
        for i, line in enumerate(lines):
            m = re.match(r'(\s*)0x[0-9a-f]+ "panel"', line)
            if not m:
                continue
            depth = len(m.group(1))
            for child in lines[i + 1:]:
                indent = len(child) - len(child.lstrip())
                if indent <= depth:
                    break
                g = re.match(r'\s*(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)',
                             child)
                # The icon is the embedded window itself: the sockets trayer
                # wraps it in have no children of their own named by the client.
                if g and indent > depth + 5 and "has no name" not in child:
                    icons.append((g.group(1), int(g.group(4)), int(g.group(5)),
                                  int(g.group(2)), int(g.group(3))))
        return icons

    def _docked_icons(self):
        """Icons docked in a window manager's own panel: Qt's tray windows, small
        and framed by the panel, not the window manager."""
        icons = []
        for line in self.tree().splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
            if not m or int(m.group(2)) > 64 or int(m.group(3)) > 64 or "has no name" in line:
                continue
            wid = m.group(1)
            if "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" in self.window_types(wid):
                g = self.geometry(wid)
                if g and g["viewable"]:
                    icons.append((wid, int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))))
        return icons

    def watch_windows_made(self):
        """Starts noting every window made on the root from now on (xev); returns
        a function that gives them so far, oldest first, as dicts of id, x, y,
        width, height and override_redirect, once the X server has handled
        every earlier request. A window counts however short its life."""
        log = "xev-root-%d" % len(self.procs)
        self._spawn(log, ["stdbuf", "-oL", "xev", "-root", "-event", "substructure"])
        markers = set()

        def made():
            found = re.findall(r"CreateNotify event,.*\n\s*parent 0x[0-9a-f]+, window (0x[0-9a-f]+), "
                               r"\((-?\d+),(-?\d+)\), width (\d+), height (\d+)\n"
                               r"border_width \d+, override (YES|NO)", self._log(log))
            return [dict(id=int(wid, 16), x=int(x), y=int(y), width=int(w), height=int(h),
                         override_redirect=o == "YES") for wid, x, y, w, h, o in found]

        def caught_up():
            # xev hears of windows in the order they are made: once it notes one
            # of ours made now, it has noted every window made before.
            mine = []

            def noted():
                mine.append(self._x.cover(0, 0, 1, 1))
                self._x.destroy(mine[-1])
                return set(mine) & {w["id"] for w in made()}
            wait_for(noted, "xev to note the windows made so far")
            markers.update(mine)

        caught_up()

        def so_far():
            caught_up()
            return [w for w in made() if w["id"] not in markers]
        return so_far

    def windows_of(self, pid):
        out = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).stdout
        return [int(w) for w in out.split()]

    def geometry(self, wid):
        """Window info from xwininfo: absolute x, y, width, height, map state and
        override-redirect, or None if the window is gone or wid is None."""
        if wid is None:
            return None  # xwininfo would wait for a click on a window
        r = self.run(["xwininfo", "-id", str(wid)])
        if r.returncode != 0:
            return None
        info = dict(re.findall(r"^\s*([A-Za-z -]+):\s*(.*)$", r.stdout, re.M))
        return dict(x=int(info["Absolute upper-left X"]), y=int(info["Absolute upper-left Y"]),
                    width=int(info["Width"]), height=int(info["Height"]),
                    viewable=info["Map State"] == "IsViewable",
                    override_redirect=info["Override Redirect State"] == "yes")

    def window_types(self, wid):
        return self.run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"]).stdout

    def title(self, wid):
        return self.run(["xdotool", "getwindowname", str(wid)]).stdout.rstrip("\n")

    def close_request(self, wid):
        """As a click on the window's close box."""
        self._x.close_request(wid)

    def exists(self, wid):
        return self.geometry(wid) is not None

    def sni_items(self):
        """The StatusNotifier host's entries, as AT-SPI nodes: one panel per
        item, its description being the item's tool tip."""
        tree = self.atspi(self.sni_host.pid)
        if not tree:
            return []
        return [n for n in walk(tree) if n["role"] == "panel" and "has tooltip" in n["states"]
                and n["extents"] and n["extents"][2] > 0]

    def sni_icon(self):
        """(None, x, y, width, height) of the item in the StatusNotifier host, or
        None. The host sometimes shows an item that registers while it starts
        twice; either entry is the same item."""
        items = self.sni_items()
        return (None, *items[0]["extents"]) if items else None

    def sni_menu(self):
        """The host's open menu, once it has its items, or None."""
        tree = self.atspi(self.sni_host.pid)
        for n in walk(tree) if tree else []:
            if n["role"] == "menu" and "showing" in n["states"] and n["children"] \
                    and all(i["role"] == "menu item" for i in n["children"]):
                return n
        return None

    # ---- pixels -----------------------------------------------------------

    def screenshot(self):
        """The whole screen as an HxWx3 uint8 array."""
        r = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env,
                           capture_output=True, timeout=TIMEOUT, check=True)
        return np.frombuffer(r.stdout, np.uint8).reshape(self.height, self.width, 3)

    def window_picture(self, wid):
        """What the window holds itself, as an HxWx3 uint8 array (under a
        compositor, what it draws from), or None if the window is gone."""
        r = subprocess.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"], env=self.env,
                           capture_output=True, timeout=TIMEOUT)
        if r.returncode != 0:
            return None
        return np.asarray(Image.open(io.BytesIO(r.stdout)).convert("RGB"))

    def repaint_place(self, x, y, width, height):
        """Has the compositor paint the place again from the windows: a window
        covers it until the screen shows that, and goes."""
        wid = self._x.cover(x, y, width, height)
        try:
            wait_for(lambda: not self.screenshot()[y:y + height, x:x + width].any(),
                     "a black window over %dx%d+%d+%d" % (width, height, x, y))
        finally:
            self._x.destroy(wid)

    def expected_background(self):
        """What the root window shows, without any window on it."""
        if isinstance(self.background, str):
            rgb = [int(self.background[i:i + 2], 16) for i in (1, 3, 5)]
            return np.broadcast_to(np.array(rgb, np.uint8), (self.height, self.width, 3))
        tile = self.background
        th, tw = tile.shape[:2]
        # hsetroot centres one tile on the screen and tiles around it.
        oy, ox = (self.height - th) // 2 % th, (self.width - tw) // 2 % tw
        rows = (np.arange(self.height) - oy) % th
        cols = (np.arange(self.width) - ox) % tw
        return tile[rows[:, None], cols[None, :]]

    # ---- mouse ------------------------------------------------------------

    def xdotool(self, *args):
        self.run(["xdotool"] + [str(a) for a in args], check=True)
        self.settle()

    def move(self, x, y):
        # Not "mousemove --sync": that waits for a motion that never comes when
        # the pointer is there already.
        self.xdotool("mousemove", x, y)
        wait_for(lambda: self.pointer() == (x, y), "the pointer at %d,%d" % (x, y))

    def press(self, button=1):
        self.xdotool("mousedown", button)

    def release(self, button=1):
        self.xdotool("mouseup", button)

    def click(self, button=1):
        self.xdotool("click", button)

    def pointer(self):
        out = self.run(["xdotool", "getmouselocation", "--shell"]).stdout
        v = dict(line.split("=") for line in out.split())
        return int(v["X"]), int(v["Y"])

    # ---- accessibility ----------------------------------------------------

    def atspi(self, pid):
        """The AT-SPI tree of the process as nested dicts (role, name,
        description, states, extents, children), or None if it is not there."""
        r = self.run([PYTHON, os.path.join(HERE, "atspi_dump.py"), str(pid)])
        if r.returncode != 0:
            return None
        return json.loads(r.stdout)

    def popups(self, pid):
        """Popup menus and tool tips of the process, as they were when they
        showed, oldest first (subtrees as in atspi())."""
        records = []
        with open(self.events_path) as f:
            for line in f:
                record = json.loads(line)
                if record["pid"] == pid:
                    records.append(record["popup"])
        return records


WINDOW_MANAGERS = ("openbox", "xfwm4", "fluxbox", "i3", "icewm")
MENU_CAPTIONS = ["Выделить область", "Послать на сервер", "Скопировать ссылку", "О программе", "Выход"]

# xfce4-panel's default top panel (xfconf's channel), with only what Debian's
# xfce4-panel package has: the task list and the tray.
_XFCE_PANEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-3" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
"""

# fluxbox's toolbar along the bottom, its tray in it.
_FLUXBOX_INIT = """session.screen0.toolbar.visible: true
session.screen0.toolbar.tools: workspacename, iconbar, systemtray, clock
session.screen0.toolbar.placement: BottomCenter
session.screen0.toolbar.widthPercent: 100
"""

# i3bar along the bottom with the tray, no status line.
_I3_CONFIG = """# i3 config file (v4)
font pango:monospace 8
bar {
    position bottom
}
"""

# icewm's taskbar along the bottom with its tray; its clock and load meters,
# which change by the second, left out.
_ICEWM_PREFERENCES = """ShowTaskBar=1
TaskBarShowTray=1
TaskBarAtTop=0
TaskBarShowClock=0
TaskBarShowCPUStatus=0
TaskBarShowMEMStatus=0
TaskBarShowNetStatus=0
"""


def misplacing_openbox_rc(y):
    """openbox's default settings, but for the main window placed at 0, y and
    never full screen, whatever it asks: as a window manager that does not
    follow the overlay's hints puts it."""
    with open("/etc/xdg/openbox/rc.xml") as f:
        rc = f.read()
    rule = ("<applications><application class=\"tarnpixel\" title=\"Tarnpixel(*\">"
            "<position force=\"yes\"><x>0</x><y>%d</y></position><fullscreen>no</fullscreen>"
            "</application></applications>" % y)
    return re.sub(r"<applications>.*</applications>", lambda _: rule, rc, flags=re.S)


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


_XORG_DUMMY = """
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual %d %d
    EndSubSection
EndSection
"""


def walk(node):
    """Every node of an AT-SPI tree from Desktop.atspi, depth first."""
    yield node
    for child in node["children"]:
        yield from walk(child)


def _has_lens(pixels):
    """Whether the pixels include the icon's lens: some clearly blue ones."""
    r, g, b = pixels.reshape(-1, 3).astype(int).T
    return bool(((b > r + 60) & (b > g + 30)).any())


def test_pattern(width, height):
    """A 160x200 tile of colour blocks: light, dark, saturated and grey
    values in every channel, so a darkening shows over the whole range."""
    levels = [0, 1, 37, 64, 100, 128, 155, 191, 200, 254, 255]
    cells = [(r, g, b) for r in levels[::2] for g in levels[1::3] for b in levels[::4]]
    cells += [(v, v, v) for v in (16, 48, 80, 112, 144, 176, 208, 240)]
    size = 20
    tile = np.zeros((200, 160, 3), np.uint8)
    for i, c in enumerate(cells):
        y, x = divmod(i, 8)
        tile[y * size:(y + 1) * size, x * size:(x + 1) * size] = c
    return tile


def darkened(pixels, alpha=100):
    """Black at opacity alpha/255 over pixels."""
    return np.round(pixels.astype(np.float64) * (255 - alpha) / 255)


def _end_group(proc):
    if proc.poll() is not None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except OSError:
            pass
        try:
            proc.wait(3)
            return
        except subprocess.TimeoutExpired:
            pass


def _reap():
    """Collects the orphans that were handed to us as their subreaper."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def _become_subreaper():
    # Orphans of the session (the AT-SPI bus, the registry) come to us
    # instead of to a pid 1 that may never reap them.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


_marked_pids = session_watch.marked_pids


if __name__ == "__main__":
    # A desktop to look at by hand: python3 desktop.py [--compositor]
    with Desktop(compositor="--compositor" in sys.argv) as d:
        print("DISPLAY=%s DBUS_SESSION_BUS_ADDRESS=%s" % (d.display, d.env["DBUS_SESSION_BUS_ADDRESS"]))
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass
