"""A throw-away headless sway session (wayland.Session) for driving tarnpixel.

Sway runs on wlroots' headless backend with the pixman renderer: no GPU, no
input devices. Its outputs, their places, scales and wallpapers come from its
config. The seat gets a pointer and a keyboard from wayvnc, which offers them
through the virtual-pointer and virtual-keyboard protocols; then sway's own
`seat - cursor` commands move the pointer anywhere on the layout and press
its buttons, and keys go to wayvnc as a VNC client's key events. waybar's
tray hosts the program's StatusNotifier item on the first output. grim takes
an output's device pixels.

Run with Debian's /usr/bin/python3.
"""

import io
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

import wayland
from desktop import TIMEOUT, _has_lens, wait_for

# name, mode, place in the layout (logical pixels), scale
OUTPUTS = (("HEADLESS-1", (1920, 1080), (0, 0), 1),
           ("HEADLESS-2", (3840, 2160), (1920, 0), 2))
BAR_HEIGHT = 26  # waybar's on the first output, at its bottom
# Where tests leave the pointer when it is in the way: the output's software cursor
# is in every picture of the output, grim's and the program's alike.
PARK = (40, 40)

KEYSYMS = {"Return": 0xff0d, "Escape": 0xff1b, "Tab": 0xff09, "space": 0x20,
           "Alt_L": 0xffe9, "Control_L": 0xffe3, "Shift_L": 0xffe1, "F4": 0xffc1}


def wallpaper(width, height, seed):
    """A picture in which every pixel differs from its neighbours in some
    channel, so a cut one pixel off or a scaled copy never matches."""
    y, x = np.mgrid[0:height, 0:width]
    r = (x * 3 + seed * 50) & 255
    g = (y * 5 + seed * 90) & 255
    b = ((x * 7) ^ (y * 11) ^ (seed * 37)) & 255
    return np.dstack([r, g, b]).astype(np.uint8)


class Sway(wayland.Session):
    compositor = "sway"

    def __init__(self, outputs=OUTPUTS, bar=True, **kw):
        super().__init__(**kw)
        self.output_config = outputs
        self.bar = bar  # waybar as the tray host; else the one that draws nothing
        self.swaysock = None
        self._vnc = None
        self._pointer = (0, 0)

    # ---- start-up -----------------------------------------------------------

    def start_compositor(self):
        lines = ["default_border none", "default_floating_border none", "focus_follows_mouse no",
                 "seat seat0 hide_cursor 0", "xwayland disable"]
        self.wallpapers = {}
        for n, (name, (w, h), (x, y), scale) in enumerate(self.output_config):
            picture = wallpaper(w, h, n)
            self.wallpapers[name] = picture
            path = os.path.join(self.tmp, "wallpaper-%s.png" % name)
            Image.fromarray(picture).save(path, compress_level=1)
            os.chmod(path, 0o644)
            # A picture of the mode's own size, stretched, lands pixel for pixel.
            lines.append("output %s mode %dx%d position %d,%d scale %d bg %s stretch"
                         % (name, w, h, x, y, scale, path))
        config = self.user_file("sway.config", "\n".join(lines) + "\n")
        self.sway = self.spawn("sway", ["sway", "--config", config], as_user=True,
                               env=dict(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1",
                                        WLR_HEADLESS_OUTPUTS=str(len(self.output_config))))

        def sockets():
            if self.sway.poll() is not None:
                raise RuntimeError("sway ended: " + self.log("sway"))
            names = os.listdir(self.runtime)
            wl = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            return (wl[0], ipc[0]) if wl and ipc else None
        wl, ipc = wait_for(sockets, "sway's sockets")
        self.env["WAYLAND_DISPLAY"] = os.path.join(self.runtime, wl)
        self.swaysock = os.path.join(self.runtime, ipc)
        self.env["SWAYSOCK"] = self.user_env["SWAYSOCK"] = self.swaysock

        def configured():
            outputs = self.outputs()
            return len(outputs) == len(self.output_config) and all(
                (o["name"], (o["pixel_width"], o["pixel_height"]), (o["x"], o["y"]), o["scale"])
                in self.output_config for o in outputs)
        wait_for(configured, "sway's outputs as configured")
        for name in self.wallpapers:
            # swaybg draws a moment later.
            wait_for(lambda: (self.screenshot(name) == self.wallpapers[name]).all(),
                     "the wallpaper on " + name)
        self.start_input()

    def start_input(self):
        """wayvnc's virtual pointer and keyboard join the seat; a VNC connection
        over a socket of our own sends keys through it."""
        path = os.path.join(self.tmp, "vnc.sock")
        first = self.output_config[0][0]
        self.spawn("wayvnc", ["wayvnc", "--unix-socket", "--output=" + first, path],
                   env=dict(XDG_CONFIG_HOME=os.path.join(self.tmp, "wayvnc-config")))

        def devices():
            seats = self.swaymsg("-t", "get_seats")
            kinds = {d["type"] for s in seats for d in s["devices"]}
            return {"pointer", "keyboard"} <= kinds
        wait_for(devices, "wayvnc's pointer and keyboard in the seat")
        self._vnc = wait_for(lambda: _connect(path), "wayvnc's socket")
        _rfb_handshake(self._vnc)

    def start_tray_host(self):
        if not self.bar:
            return super().start_tray_host()
        config = self.user_file("waybar.json", json.dumps({
            "layer": "top", "position": "bottom", "output": self.output_config[0][0],
            "height": BAR_HEIGHT, "modules-right": ["tray"], "tray": {"icon-size": 16, "spacing": 4}}))
        style = self.user_file("waybar.css", "* { font-size: 12px; min-height: 0; }\n"
                                             "window#waybar { background: #303030; }\n")
        self.spawn("waybar", ["waybar", "--config", config, "--style", style], as_user=True)

    def tray_shown(self, pid):
        if not self.bar:
            return True
        bar = self.screenshot(self.output_config[0][0])[-BAR_HEIGHT:]
        return _has_lens(bar)

    # ---- the compositor's view ------------------------------------------------

    def swaymsg(self, *args):
        r = self.run(["swaymsg", "--socket", self.swaysock, "--raw"] + list(args), text=True)
        if r.returncode != 0:
            raise RuntimeError("swaymsg %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return json.loads(r.stdout)

    def command(self, text):
        for answer in self.swaymsg(text):
            if not answer.get("success"):
                raise RuntimeError("sway refused %r: %s" % (text, answer))

    def outputs(self):
        found = []
        for o in self.swaymsg("-t", "get_outputs"):
            if not o.get("active"):
                continue
            r, mode = o["rect"], o["current_mode"]
            found.append(dict(name=o["name"], x=r["x"], y=r["y"], width=r["width"], height=r["height"],
                              scale=o["scale"], pixel_width=mode["width"], pixel_height=mode["height"]))
        return found

    def windows(self):
        found = []

        def visit(node, output):
            if node["type"] == "output":
                output = node["name"]
            if node.get("pid") and node["type"] in ("con", "floating_con") and node.get("visible", True):
                r, w = node["rect"], node["window_rect"]
                found.append(dict(id=node["id"], pid=node["pid"], title=node.get("name") or "", app_id=node.get("app_id") or "",
                                  x=r["x"] + w["x"], y=r["y"] + w["y"], width=w["width"], height=w["height"],
                                  output=output, focused=node["focused"],
                                  fullscreen=node.get("fullscreen_mode", 0) != 0))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                visit(child, output)
        visit(self.swaymsg("-t", "get_tree"), None)
        return found

    def screenshot(self, output):
        # Headless sway can leave an output showing an older frame until something
        # damages it (a window shown full-screen on the second output stays unseen
        # until the pointer passes there); an opacity left as it is damages every
        # window, and the picture shows what the compositor holds now.
        for w in self.windows():
            if w["output"] == output:
                self.swaymsg("[con_id=%d] opacity 1" % w["id"])
        r = self.run(["grim", "-t", "ppm", "-o", output, "-"], check=True)
        return np.asarray(Image.open(io.BytesIO(r.stdout)).convert("RGB"))

    # ---- input --------------------------------------------------------------

    def move(self, x, y):
        self.command("seat seat0 cursor set %s %s" % (_number(x), _number(y)))
        self._pointer = (x, y)

    def press(self, button=1):
        self.command("seat seat0 cursor press button%d" % button)
        self._nudge()

    def release(self, button=1):
        self.command("seat seat0 cursor release button%d" % button)
        self._nudge()

    def park(self):
        """Puts the pointer where no test looks (PARK), and so its picture too."""
        self.move(*PARK)

    def _nudge(self):
        """Sway's cursor commands end a button event with no pointer frame, and
        clients hold an event until its frame comes or an event of another kind
        does: a motion by the smallest step a client sees (1/256 pixel) hands it on."""
        x, y = self._pointer
        self.command("seat seat0 cursor set %s %s" % (_number(x + 1 / 256), _number(y)))

    def key(self, name, down=None):
        """A key by keysym name; down True or False for one half only."""
        sym = KEYSYMS[name] if name in KEYSYMS else ord(name)
        for d in ((True, False) if down is None else (down,)):
            self._vnc.sendall(struct.pack(">BBxxI", 4, int(d), sym))  # KeyEvent
        _drain(self._vnc)

    def close(self):
        if self._vnc:
            self._vnc.close()
            self._vnc = None
        super().close()


def _number(v):
    return ("%.8f" % v).rstrip("0").rstrip(".")


def _connect(path):
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(path)
        return s
    except OSError:
        s.close()
        return None


def _rfb_handshake(s):
    """The RFB 3.8 opening with no security, as a shared client that never asks for pictures."""
    s.settimeout(TIMEOUT)
    version = s.recv(12)
    if not version.startswith(b"RFB 003."):
        raise RuntimeError("not a VNC server: %r" % version)
    s.sendall(b"RFB 003.008\n")
    count = s.recv(1)[0]
    types = s.recv(count)
    if 1 not in types:
        raise RuntimeError("wayvnc wants authentication: %r" % types)
    s.sendall(b"\x01")
    if struct.unpack(">I", _recv(s, 4))[0] != 0:
        raise RuntimeError("wayvnc refused the connection")
    s.sendall(b"\x01")  # shared
    head = _recv(s, 24)
    _recv(s, struct.unpack(">I", head[20:24])[0])  # the desktop's name
    s.setblocking(False)


def _recv(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise RuntimeError("wayvnc closed the connection")
        data += chunk
    return data


def _drain(s):
    """Reads what the server sent meanwhile (clipboard texts, bells): unread, it would fill up."""
    try:
        while s.recv(65536):
            pass
    except (BlockingIOError, InterruptedError):
        pass


if __name__ == "__main__":
    # A session to look at by hand: python3 sway.py
    with Sway() as s:
        print("WAYLAND_DISPLAY=%s SWAYSOCK=%s DBUS_SESSION_BUS_ADDRESS=%s XDG_RUNTIME_DIR=%s" % (
            s.env["WAYLAND_DISPLAY"], s.swaysock, s.env["DBUS_SESSION_BUS_ADDRESS"], s.runtime), flush=True)
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass
