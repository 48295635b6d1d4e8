"""The whole road on the X11 desktops people run, each window manager with its
own panel: the tray menu, an overlay over every pixel of the screen (panels
included, above them), a drag across the panel, the editor with exactly the
pixels that were under the rectangle, "Отправить", the upload server's JPEG of
those pixels and the link on the clipboard.

python3 test_desktops.py Openbox | Xfwm4 | Fluxbox | I3 | Icewm
"""

import io
import os
import subprocess
import sys
import unittest

import numpy as np
from PIL import Image

from desktop import TIMEOUT, Desktop, darkened, wait_for
from test_send import SERVER_DIR, Road, loopback_binary

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback import accepts, free_port  # noqa: E402

TOLERANCE = 2  # levels per channel: rounding of the overlay's blend


class Desktops:
    wm = None
    # The dragged rectangle: press and release points, across the panel.
    area = (300, 620, 700, 797)

    def setUp(self):
        d = self.desktop = self.enterContext(Desktop(wm=self.wm))
        self.port = free_port()
        self.store = os.path.join(d.tmp, "store")
        tmp = os.path.join(d.tmp, "t")
        os.mkdir(tmp)
        php = d._spawn("php", ["php", "-S", "127.0.0.1:%d" % self.port, "-t", SERVER_DIR],
                       env=dict(d.env, TARNPIXEL_UPLOAD_STORE=self.store))
        wait_for(lambda: accepts(self.port) or php.poll() is not None, "php -S")
        self.assertIsNone(php.poll(), d._log("php"))
        self.app = d.start_app({"TARNPIXEL_TEST_UPLOAD_URL": "http://127.0.0.1:%d/ppost.php" % self.port,
                                "TMPDIR": tmp}, path=loopback_binary())
        self.icon = self.app.wait_idle()

    find_picture = Road.find_picture
    send_button = Road.send_button
    click_send = Road.click_send
    click_at = Road.click_at
    clipboard = Road.clipboard

    def stored(self):
        return sorted(n for n in os.listdir(self.store) if n.endswith(".jpg")) if os.path.isdir(self.store) else []

    def test_the_whole_road(self):
        d, app = self.desktop, self.app
        _, ix, iy, iw, ih = self.icon

        def at_rest():
            first = d.screenshot()
            return [first] if (d.screenshot() == first).all() else None
        before = wait_for(at_rest, "the screen at rest")[0]
        menu = app.choose("Выделить область")
        app.wait_overlay()

        # The overlay is above everything, the panels too: the whole screen shows
        # darkened, but for the tray icon with the host's button around it (which
        # may be drawn hovered or pressed when the screen is taken) and the menu,
        # which the panel may still be drawing as they close.
        mine = np.ones(before.shape[:2], bool)
        button = 10  # px around the icon's lens (8 px): xfce4-panel's button is 26 px
        mine[max(0, iy - button):iy + ih + button, max(0, ix - button):ix + iw + button] = False
        g = menu["window"]
        mine[g["y"]:g["y"] + g["height"], g["x"]:g["x"] + g["width"]] = False
        want = darkened(before)
        seen = {}

        def darkened_all_over():
            shot = d.screenshot().astype(int)
            off = (np.abs(shot - want).max(axis=2) > TOLERANCE) & mine
            seen["off"] = off
            return not off.any()
        try:
            wait_for(darkened_all_over, "the whole screen darkened under the overlay")
        except TimeoutError:
            ys, xs = np.nonzero(seen["off"])
            self.fail("%d pixels not darkened, rows %d to %d, columns %d to %d" % (
                len(ys), ys.min(), ys.max(), xs.min(), xs.max()))

        x1, y1, x2, y2 = self.area
        d.move(x1, y1)
        d.press(1)
        d.move((x1 + x2) // 2, (y1 + y2) // 2)
        d.move(x2, y2)
        d.release(1)
        editor = app.editor()
        picture = before[min(y1, y2):max(y1, y2), min(x1, x2):max(x1, x2)]
        self.find_picture(editor, picture)

        self.click_send()
        wait_for(self.stored, "the picture on the server")
        wait_for(lambda: app.windows() == ([] if self.icon[0] is None else [int(self.icon[0], 16)]),
                 "the editor to close")
        name = self.stored()[0]
        with open(os.path.join(self.store, name), "rb") as f:
            jpeg = f.read()
        ppm = os.path.join(d.tmp, "picture.ppm")
        Image.fromarray(picture).save(ppm)
        reference = subprocess.run(["cjpeg", "-quality", "80", "-baseline", "-dct", "float", ppm],
                                   capture_output=True, check=True, timeout=TIMEOUT).stdout
        self.assertEqual(np.asarray(Image.open(io.BytesIO(jpeg))).shape, picture.shape)
        self.assertEqual(jpeg, reference, "not the JPEG of the pixels under the rectangle")
        link = ("http://127.0.0.1:%d/ppost.php?i=%s" % (self.port, name)).encode()
        self.assertEqual(self.clipboard(), link)


class Openbox(Desktops, unittest.TestCase):
    wm = "openbox"  # trayer along the bottom


class Xfwm4(Desktops, unittest.TestCase):
    wm = "xfwm4"  # xfce4-panel along the top
    area = (300, 5, 700, 190)


class Fluxbox(Desktops, unittest.TestCase):
    wm = "fluxbox"


class I3(Desktops, unittest.TestCase):
    wm = "i3"


class Icewm(Desktops, unittest.TestCase):
    wm = "icewm"


if __name__ == "__main__":
    unittest.main()
