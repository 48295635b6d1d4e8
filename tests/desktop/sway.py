"""A throw-away headless sway session (wayland.Session) for driving tarnpixel.

Sway runs on wlroots' headless backend with the pixman renderer: no GPU, no
input devices. Its outputs, their places, scales and wallpapers come from its
config. The seat gets its pointers and keyboards from wayvnc, one per output
(the first at start-up, the others once the pointer goes there), which offers
them through the virtual-pointer and virtual-keyboard protocols, each pointer
bound to its output: pointer and key events go to wayvnc as a VNC client's. (Sway's own `seat - cursor` commands send no motion while a
button is held and no pointer frame after a button.) waybar's
tray hosts the program's StatusNotifier item on the first output. grim takes
an output's device pixels.

Run with Debian's /usr/bin/python3.
"""

import io
import json
import math
import os
import re
import socket
import struct

import numpy as np
from PIL import Image

import wayland
from desktop import TIMEOUT, _has_lens, wait_for

# name, mode, place in the layout (logical pixels), scale
OUTPUTS = (("HEADLESS-1", (1920, 1080), (0, 0), 1),
           ("HEADLESS-2", (3840, 2160), (1920, 0), 2))
BAR_HEIGHT = 26  # waybar's on the first output, at its bottom
# Where tests leave the pointer when it is in the way, 40 pixels into each output:
# the software cursor is in every picture of an output, grim's and the program's
# alike, and headless sway may leave its last place on an output drawn there
# after it has gone to another output.
PARK = (40, 40)

_BUTTON_BITS = {1: 1, 2: 2, 3: 4, 4: 8, 5: 16}  # RFB's mask: left, middle, right, wheel up, down
KEYSYMS = {"Return": 0xff0d, "Escape": 0xff1b, "Tab": 0xff09, "space": 0x20,
           "Alt_L": 0xffe9, "Control_L": 0xffe3, "Shift_L": 0xffe1, "F4": 0xffc1}



wallpaper = wayland.wallpaper

class Sway(wayland.Session):
    compositor = "sway"

    def __init__(self, outputs=OUTPUTS, bar=True, config=(), **kw):
        """config: more lines of sway's config."""
        super().__init__(**kw)
        self.output_config = outputs
        self.extra_config = list(config)
        self.bar = bar  # waybar as the tray host; else the one that draws nothing
        self.swaysock = None
        self._vnc = None
        self._pointer = None  # output, device pixel
        self._last = {}  # output: where its pointer last went
        self._buttons = 0  # held, as RFB's button mask
        self._masks = {}  # output: the buttons its pointer holds
        self._pressed_on = None  # the output whose pointer took the press

    # ---- start-up -----------------------------------------------------------

    def start_compositor(self):
        lines = ["default_border none", "default_floating_border none", "focus_follows_mouse no",
                 "seat seat0 hide_cursor 0", "xwayland disable"] + self.extra_config
        self.wallpapers = {}
        for n, (name, (w, h), (x, y), scale) in enumerate(self.output_config):
            picture = wallpaper(w, h, n)
            self.wallpapers[name] = picture
            path = os.path.join(self.tmp, "wallpaper-%s.png" % name)
            Image.fromarray(picture).save(path, compress_level=1)
            os.chmod(path, 0o644)
            # A picture of the mode's own size, stretched, lands pixel for pixel.
            lines.append("output %s mode %dx%d@60Hz position %d,%d scale %s bg %s stretch"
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
        for name, (_, _, _, scale) in zip(self.wallpapers, self.output_config):
            # swaybg draws a moment later.
            if scale == int(scale):
                wait_for(lambda: (self.screenshot(name) == self.wallpapers[name]).all(),
                         "the wallpaper on " + name)
                continue
            # At a fractional scale sway shrinks swaybg's picture of the next whole scale:
            # the output shows it filtered, and that is the output's wallpaper.
            def drawn():
                before = self.screenshot(name)
                now = self.screenshot(name)
                return [now] if (now == before).all() and len(np.unique(now[len(now) // 2], axis=0)) > 100 else None
            self.wallpapers[name] = wait_for(drawn, "the wallpaper on " + name)[0]
        self.start_input()

    def start_input(self):
        """wayvnc on the first output: its virtual pointer (bound to the output)
        and keyboard join the seat; a VNC connection of our own moves the pointer
        and types keys. The other outputs get theirs when the pointer first goes
        there (pointer()): wayvnc copying an output makes sway repaint it, which
        would hide what the output shows without it."""
        self._vncs = {}
        self._vnc = self.pointer(self.output_config[0][0])

    def pointer(self, output):
        """The VNC connection whose pointer moves on that output; made on first use."""
        if output in self._vncs:
            return self._vncs[output]
        path = os.path.join(self.tmp, "vnc-%s.sock" % output)
        self.spawn("wayvnc-" + output, ["wayvnc", "--unix-socket", "--output=" + output, path],
                   env=dict(XDG_CONFIG_HOME=os.path.join(self.tmp, "wayvnc-config")))
        before = len(self._vncs)

        def devices():
            seats = self.swaymsg("-t", "get_seats")
            return len([d for seat in seats for d in seat["devices"] if d["type"] == "pointer"]) > before
        wait_for(devices, "wayvnc's pointer for " + output)
        refusals = []

        def admitted():
            # wayvnc turns a client away now and then while it is still setting up on a
            # loaded machine; it lets the same client in a moment later.
            vnc = _connect(path)
            if vnc is None:
                return None
            try:
                return vnc, _rfb_handshake(vnc)
            except Refused as e:
                vnc.close()
                refusals.append(str(e))
                return None
        try:
            vnc, size = wait_for(admitted, "wayvnc to let us in on " + output)
        except TimeoutError as e:
            raise TimeoutError("%s: %s" % (e, refusals[-1:])) from None
        o = self.output(output)
        if size != (o["pixel_width"], o["pixel_height"]):
            raise RuntimeError("wayvnc shows %s as %s" % (output, size))
        self._vncs[output] = vnc
        return vnc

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
                                  output=output, focused=node["focused"], urgent=node.get("urgent", False),
                                  fullscreen=node.get("fullscreen_mode", 0) != 0))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                visit(child, output)
        visit(self.swaymsg("-t", "get_tree"), None)
        return found

    def screenshot(self, output):
        r = self.run(["grim", "-t", "ppm", "-o", output, "-"], check=True)
        return np.asarray(Image.open(io.BytesIO(r.stdout)).convert("RGB"))

    # ---- input --------------------------------------------------------------

    def _aim(self, x, y):
        """The output under x, y and the device pixel the pointer is sent to."""
        for o in self.outputs():
            if o["x"] <= x < o["x"] + o["width"] and o["y"] <= y < o["y"] + o["height"]:
                break
        else:
            raise ValueError("%s, %s is on no output" % (x, y))
        k = o["scale"]
        return o, (min(int(round((x - o["x"]) * k)), o["pixel_width"] - 1),
                   min(int(round((y - o["y"]) * k)), o["pixel_height"] - 1))

    def landing(self, x, y):
        """The corner of the device pixel under the pointer after move(x, y), in the
        layout. wayvnc's pointer spans the output's pixels over its layout box,
        whose size sway cuts at some fractional scales (1366 pixels over 1092 units
        at 1.25): there the pointer lands a little short of the pixel it was sent to."""
        o, (dx, dy) = self._aim(x, y)
        k = o["scale"]

        def corner(origin, d, units, pixels):
            return origin + math.floor(d * units / pixels * k) / k
        return corner(o["x"], dx, o["width"], o["pixel_width"]), corner(o["y"], dy, o["height"], o["pixel_height"])

    def move(self, x, y):
        """Through the virtual pointer of the output under x, y, in that output's
        device pixels: each output's wayvnc hands its events on in order, with a
        pointer frame after each."""
        o, device = self._aim(x, y)
        self._pointer = (o["name"], device)
        self._send(o["name"], device)

    def _send(self, output, device):
        # Only the pointer that took the press holds the buttons: another would
        # press them again.
        mask = self._buttons if output == self._pressed_on or not self._pressed_on else 0
        held = self._masks.get(output, 0)
        events = []
        if output == self._pointer[0]:
            # wayvnc sends no motion to where its pointer went last, though sway may
            # have moved the cursor since (it puts it in the middle of an output it
            # focuses): by a pixel off and back, the pointer is surely there.
            x, y = device
            events = [(held, (x + 1 if x == 0 else x - 1, y)), (held, device)]
        if mask != held or not events:
            events.append((mask, device))
        self._last[output] = device
        self._masks[output] = mask
        vnc = self.pointer(output)
        for buttons, at in events:
            vnc.sendall(struct.pack(">BBHH", 5, buttons, *at))  # PointerEvent
        _drain(vnc)

    def press(self, button=1):
        output, device = self._pointer
        if not self._buttons:
            self._pressed_on = output
        self._buttons |= _BUTTON_BITS[button]
        self._send(self._pressed_on, self._last[self._pressed_on])

    def release(self, button=1):
        """Through the pointer that took the press, where it last was: it sends
        no motion then, so the release comes where the pointer is, also on
        another output. Events of two pointers may overtake each other: after
        moving to another output than the press's, wait for the motion to show
        before releasing."""
        self._buttons &= ~_BUTTON_BITS[button]
        self._send(self._pressed_on, self._last[self._pressed_on])
        if not self._buttons:
            self._pressed_on = None

    def parking(self):
        """The places where park() leaves the pointer's picture: PARK on each output."""
        return [(o["x"] + PARK[0], o["y"] + PARK[1]) for o in self.outputs()]

    def park(self):
        """Puts the pointer where no test looks, PARK on the first output, by way
        of PARK on the output it is on: what stays drawn there stays out of the way."""
        if self._pointer:
            o = self.output(self._pointer[0])
            self.move(o["x"] + PARK[0], o["y"] + PARK[1])
        self.move(*self.parking()[0])

    def key(self, name, down=None):
        """A key by keysym name; down True or False for one half only."""
        sym = KEYSYMS[name] if name in KEYSYMS else ord(name)
        vnc = self._vnc
        for d in ((True, False) if down is None else (down,)):
            vnc.sendall(struct.pack(">BBxxI", 4, int(d), sym))  # KeyEvent
        _drain(vnc)

    def close(self):
        for vnc in getattr(self, "_vncs", {}).values():
            vnc.close()
        self._vncs = {}
        self._vnc = None
        super().close()


def _connect(path):
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(path)
        return s
    except OSError:
        s.close()
        return None


class Refused(RuntimeError):
    pass


def _rfb_handshake(s):
    """The RFB 3.8 opening with no security, as a shared client that never asks
    for pictures; returns the size of the desktop it shows."""
    s.settimeout(TIMEOUT)
    # Every read is whole: on a loaded machine a message may come in pieces.
    version = _recv(s, 12)
    if not version.startswith(b"RFB 003."):
        raise RuntimeError("not a VNC server: %r" % version)
    s.sendall(b"RFB 003.008\n")
    count = _recv(s, 1)[0]
    types = _recv(s, count)
    if 1 not in types:
        # It runs without authentication: anything else is its turning a client away
        # while it sets up (seen on a loaded machine as three zero types).
        raise Refused("wayvnc offers no plain connection: %r" % types)
    s.sendall(b"\x01")
    if struct.unpack(">I", _recv(s, 4))[0] != 0:
        try:
            reason = _recv(s, struct.unpack(">I", _recv(s, 4))[0]).decode(errors="replace")
        except (OSError, RuntimeError):
            reason = "no reason given"
        raise Refused("wayvnc refused the connection: " + reason)
    s.sendall(b"\x01")  # shared
    head = _recv(s, 24)
    _recv(s, struct.unpack(">I", head[20:24])[0])  # the desktop's name
    s.setblocking(False)
    return struct.unpack(">HH", head[:4])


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
    wayland.look_by_hand(Sway(), lambda s: {"SWAYSOCK": s.swaysock})
