"""The overlay of a Wayland session on a headless sway with two outputs, of
scale 1 and 2, as the compositor really shows it: the frozen picture darkened
on both outputs (grim's own picture, nothing done to make sway repaint), the
red frame of a drag that crosses outputs drawn on each output's own pixels,
and the editor fitting its picture on whichever output sway opens it.

Drags go through wayvnc's virtual pointers, one for each output: the pointer
that pressed holds the button while the other moves it across.

Run with Debian's /usr/bin/python3.
"""

import io
import os
import struct
import time
import unittest

import numpy as np
from PIL import Image

import sway as sway_session
from desktop import wait_for
from sway import BAR_HEIGHT, PARK, Sway
from test_sway import find

RED = np.array([255, 0, 0])


def over(content, pixels):
    """What a compositor shows for content at opacity 100 of 255 over pixels."""
    return ((np.asarray(content, np.int32) * 100 + pixels.astype(np.int32) * 155 + 127) // 255).astype(np.uint8)


class Pointer:
    """One of wayvnc's virtual pointers, on one output, in its device pixels."""

    def __init__(self, sock):
        self.sock = sock

    def send(self, buttons, x, y):
        self.sock.sendall(struct.pack(">BBHH", 5, buttons, x, y))
        sway_session._drain(self.sock)


class SwayOverlay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = s = Sway()
        s.__enter__()
        cls.pointers = {"HEADLESS-1": Pointer(s._vnc)}
        cls.app = s.start_app()
        cls.app.wait_idle()

    @classmethod
    def tearDownClass(cls):
        if "HEADLESS-2" in cls.pointers:
            cls.pointers["HEADLESS-2"].sock.close()
        cls.session.close()

    def second_pointer(self):
        """A pointer on the second output too. Only from here on: wayvnc's copying
        of that output makes sway repaint it, which would hide what it shows."""
        s = self.session
        if "HEADLESS-2" in self.pointers:
            return
        path = os.path.join(s.tmp, "vnc-2.sock")
        s.spawn("wayvnc-2", ["wayvnc", "--unix-socket", "--output=HEADLESS-2", path],
                env=dict(XDG_CONFIG_HOME=os.path.join(s.tmp, "wayvnc-config")))
        second = wait_for(lambda: sway_session._connect(path), "wayvnc's socket on HEADLESS-2")
        sway_session._rfb_handshake(second)
        self.pointers["HEADLESS-2"] = Pointer(second)

    def raw(self, output):
        """What the output shows, taken by grim alone."""
        r = self.session.run(["grim", "-t", "ppm", "-o", output, "-"], check=True)
        return np.asarray(Image.open(io.BytesIO(r.stdout)).convert("RGB"))

    def point(self, output, buttons, x, y):
        self.pointers[output].send(buttons, x, y)
        time.sleep(0.1)  # pointer events keep their order only within one device

    def put_up(self):
        """The tray choice; returns what the outputs showed before it."""
        s = self.session
        s.park()  # the pointer's picture where no check looks
        shots = {o["name"]: self.raw(o["name"]) for o in s.outputs()}
        self.app.choose("Выделить область")
        s.wait_windows(self.app.pid, lambda ws: {w["output"] for w in ws if w["fullscreen"]} == set(shots),
                       "a full-screen overlay on each output")
        # Rows below the parked pointer's picture and above waybar, whose icon may
        # change between our picture and the program's.
        rows = slice(PARK[1] + 40, -BAR_HEIGHT)
        for name, shot in shots.items():
            wait_for(lambda: (self.raw(name)[rows] == over([0, 0, 0], shot[rows])).all(),
                     "the darkened picture on " + name)
        return shots

    def release_to_editor(self, output, x, y):
        self.point(output, 0, x, y)
        return wait_for(lambda: [w for w in self.app.windows() if not w["fullscreen"]] or None, "the editor")[0]

    def close_editor(self):
        self.session.command("[pid=%d] kill" % self.app.pid)
        wait_for(lambda: not self.app.windows(), "the editor to close")

    def test_the_overlay_on_both_outputs_and_the_editor_after_it(self):
        # In this order: the first look at the second output before anything else
        # copies it.
        with self.subTest("the frozen picture darkened, the frame across outputs"):
            self.frame_across_outputs()
        with self.subTest("the editor on each scale"):
            self.editor_on_each_scale()

    def frame_across_outputs(self):
        shots = self.put_up()  # the frozen picture darkened on both outputs
        self.second_pointer()
        # Pressed on the scale-1 output at 1800, 500; moved onto the scale-2 output
        # at layout 1960, 530, its device pixel 80, 1060: desktop rows 1000..1059.
        self.point("HEADLESS-1", 1, 1800, 500)
        self.point("HEADLESS-2", 0, 80, 1060)
        one, two = shots["HEADLESS-1"], shots["HEADLESS-2"]
        wait_for(lambda: (self.raw("HEADLESS-1")[500, 1800:1920] == over(RED, one[500, 1800:1920])).all(),
                 "the frame's top on the scale-1 output")
        a, b = self.raw("HEADLESS-1"), self.raw("HEADLESS-2")
        # The frame's inside: the window's face colour, as the scale-1 output shows it.
        face = ((a[510, 1810].astype(int) * 255 - one[510, 1810].astype(int) * 155) / 100).round()
        checks = [
            ("left side, scale 1", a[500:530, 1800], over(RED, one[500:530, 1800])),
            ("below the frame, scale 1", a[530, 1800:1920], over([0, 0, 0], one[530, 1800:1920])),
            ("top, scale 2", b[1000, 0:40], over(RED, two[1000, 0:40])),
            # The pointer's picture covers the far corner: sides checked short of it.
            ("right side, scale 2", b[1000:1030, 79], over(RED, two[1000:1030, 79])),
            ("bottom, scale 2", b[1059, 0:40], over(RED, two[1059, 0:40])),
            ("right of the frame, scale 2", b[1000:1030, 80], over([0, 0, 0], two[1000:1030, 80])),
            ("below the frame, scale 2", b[1060, 0:40], over([0, 0, 0], two[1060, 0:40])),
            ("inside, scale 2, the same face", b[1030, 20], over(face, two[1030, 20])),
        ]
        for what, got, want in checks:
            with self.subTest(what):
                # The face colour is known to a unit only.
                self.assertTrue((np.abs(got.astype(int) - want.astype(int)) <= (1 if "face" in what else 0)).all(),
                                "%s: %s, not %s" % (what, got.tolist()[:4], want.tolist()[:4]))
        self.release_to_editor("HEADLESS-1", 1850, 510)
        self.close_editor()

    def editor_on_each_scale(self):
        """The editor fits its picture on each scale, one after the other."""
        self.second_pointer()
        s = self.session
        for output, press, release in [("HEADLESS-2", (400, 400), (800, 600)), ("HEADLESS-1", (100, 100), (500, 300))]:
            with self.subTest(output):
                s.command("focus output " + output)  # sway opens the editor there
                shots = self.put_up()
                self.point(output, 0, *press)
                self.point(output, 1, *press)
                self.point(output, 1, *release)
                editor = self.release_to_editor(output, *release)
                picture = shots[output][press[1]:release[1], press[0]:release[0]]
                self.assertEqual(editor["output"], output)
                o = s.output(output)
                k = o["scale"]

                def shown():
                    # The editor may be shown at its last size first and then
                    # take this picture's: where it is now.
                    e = [w for w in self.app.windows() if not w["fullscreen"]]
                    if len(e) != 1 or e[0]["output"] != output:
                        return None
                    e = e[0]
                    box = (round((e["x"] - o["x"]) * k), round((e["y"] - o["y"]) * k),
                           round(e["width"] * k), round(e["height"] * k))
                    return find(self.raw(output), picture, box)
                wait_for(shown, "the whole picture 1:1 in the editor")
                self.close_editor()


if __name__ == "__main__":
    unittest.main()
