"""The export on screen: a capture, a stroke, "Отправить", and the JPEG file
in $TMPDIR holds the grabbed pixels with the stroke. The upload address
refuses connections, so the send fails and the file stays for us to read.

python3 test_export.py Plain | Scaled | Scaled15
"""

import os
import socket
import unittest

import numpy as np
from PIL import Image

from desktop import HERE, Desktop, walk, wait_for

# Drag corners in device pixels: the grab is rows 200..319, columns 300..449.
PRESS, RELEASE = (300, 200), (450, 320)
# The stroke, in picture coordinates: a horizontal line at row 60.
STROKE = [(20, 60), (60, 60), (100, 60), (130, 60)]
JPEG_LOSS = 8  # levels per channel on smooth pixels at quality 80 (4 seen)


def loopback_binary():
    """The program built to post to TARNPIXEL_TEST_UPLOAD_URL of its environment."""
    path = os.environ.get("TARNPIXEL_LOOPBACK_BINARY")
    if not path:
        path = os.path.join(HERE, "..", "..", "build", "loopback", "tarnpixel")
    return os.path.abspath(path)


def gradient(width, height):
    """A smooth picture in which every pixel's place is known by its colour,
    red and blue running differently, so a swap of the two shows."""
    x = np.arange(width)[None, :]
    y = np.arange(height)[:, None]
    r = np.broadcast_to(x * 255 // (width - 1), (height, width))
    g = np.broadcast_to(y * 255 // (height - 1), (height, width))
    b = 255 - (x + 2 * y) * 255 // (width + 2 * height - 3)
    return np.stack([r, g, b], axis=2).astype(np.uint8)


def find(shot, block, box):
    """Top-left corner of the one place inside box (x, y, w, h) where the
    screenshot shows block exactly, or None."""
    x0, y0, w, h = box
    bh, bw = block.shape[:2]
    area = shot[y0:y0 + h, x0:x0 + w]
    ys, xs = np.nonzero((area[:h - bh + 1, :w - bw + 1] == block[0, 0]).all(axis=2)) \
        if h >= bh and w >= bw else ((), ())
    hits = [(x0 + x, y0 + y) for y, x in zip(ys, xs)
            if (area[y:y + bh, x:x + bw] == block).all()]
    return hits[0] if len(hits) == 1 else None


class ExportCases:
    app_env = {}

    def setUp(self):
        d = self.desktop = self.enterContext(Desktop(background=gradient(1280, 800)))
        self.tmpdir = os.path.join(d.tmp, "user-tmp")
        os.mkdir(self.tmpdir)
        self.path = os.path.join(self.tmpdir, "tarnpixel.jpg")
        # Bound but not listening: a connection to it is refused at once.
        refusing = self.enterContext(socket.socket())
        refusing.bind(("127.0.0.1", 0))
        url = "http://127.0.0.1:%d/ppost.php" % refusing.getsockname()[1]
        self.app = d.start_app(dict(self.app_env, TMPDIR=self.tmpdir, TARNPIXEL_TEST_UPLOAD_URL=url),
                               path=loopback_binary())
        self.icon = self.app.wait_idle()

    def capture(self, press, release):
        d = self.desktop
        self.app.choose("Выделить область")
        self.app.wait_overlay()
        d.move(*press)
        d.press(1)
        d.move(*release)
        d.release(1)
        return self.app.editor()

    def click_send(self, wid):
        """Clicks "Отправить", placed through AT-SPI on the window's device pixels."""
        d = self.desktop
        g = d.geometry(wid)

        def button():
            tree = d.atspi(self.app.pid)
            if not tree:
                return None
            for frame in tree["children"]:
                if frame["name"] != "Редактирование":
                    continue
                for n in walk(frame):
                    if n["role"] == "push button" and n["name"] == "Отправить":
                        return frame["extents"], n["extents"]
            return None
        (fx, fy, fw, fh), (x, y, w, h) = wait_for(button, "the button \"Отправить\"")
        d.move(g["x"] + (x - fx + w // 2) * g["width"] // fw,
               g["y"] + (y - fy + h // 2) * g["height"] // fh)
        d.click(1)

    def wait_send_failed(self, wid):
        """Waits for the error box of the failed send, over the editor that stays open."""
        def box():
            tree = self.desktop.atspi(self.app.pid)
            return tree and any(n["role"] in ("alert", "dialog") for n in walk(tree))
        wait_for(box, "the error box of the failed send")
        self.assertIn(wid, self.app.windows(), "the editor stays open")

    def test_capture_stroke_send_writes_the_pixels_with_the_stroke(self):
        d = self.desktop
        grabbed = d.expected_background()[PRESS[1]:RELEASE[1], PRESS[0]:RELEASE[0]]
        wid = self.capture(PRESS, RELEASE)
        g = d.geometry(wid)
        box = (g["x"], g["y"], g["width"], g["height"])
        left, top = wait_for(lambda: find(d.screenshot(), grabbed, box),
                             "the grabbed pixels shown 1:1 in the editor")

        # The stroke, with the default pen: red, 4 pixels wide.
        d.move(left + STROKE[0][0], top + STROKE[0][1])
        d.press(1)
        for x, y in STROKE[1:]:
            d.move(left + x, top + y)
        d.release(1)
        row = top + STROKE[0][1]

        def drawn():
            shot = d.screenshot()
            line = shot[row, left + STROKE[0][0] + 2:left + STROKE[-1][0] - 2].astype(int)
            return [shot] if ((line[:, 0] > 230) & (line[:, 1:] < 30).all(axis=1)).all() else None
        shot = wait_for(drawn, "the red stroke in the editor")[0]
        on_screen = shot[top:top + grabbed.shape[0], left:left + grabbed.shape[1]]

        self.click_send(wid)
        # The send command runs once the file is complete and closed.
        self.wait_send_failed(wid)

        with Image.open(self.path) as img:
            self.assertEqual(img.format, "JPEG")
            self.assertEqual(img.info.get("jfif_version"), (1, 1))
            self.assertEqual(img.info.get("jfif_density"), (1, 1))
            self.assertEqual(img.info.get("jfif_unit"), 0)
            self.assertEqual(img.mode, "RGB")
            decoded = np.asarray(img.convert("RGB")).astype(int)
        self.assertEqual(decoded.shape, grabbed.shape)
        # Outside the 16 x 16 blocks the stroke touches (its ringing stays in
        # them), the grabbed pixels within JPEG loss; along its middle, red.
        away = np.ones(grabbed.shape[:2], bool)
        away[(STROKE[0][1] - 4) // 16 * 16:(STROKE[0][1] + 4) // 16 * 16 + 16, :] = False
        diff = np.abs(decoded - on_screen.astype(int)).max(axis=2)
        self.assertLessEqual(diff[away].max(), JPEG_LOSS, "the grabbed pixels")
        self.assertLessEqual(diff[away].mean(), 2, "the grabbed pixels on average")
        self.assertTrue((on_screen[away] == grabbed[away]).all(), "the editor showed the grab 1:1")
        middle = decoded[STROKE[0][1], STROKE[0][0] + 4:STROKE[-1][0] - 4]
        self.assertTrue((middle[:, 0] > 200).all() and (middle[:, 1:] < 70).all(),
                        "red along the stroke, not " + str(middle[len(middle) // 2].tolist()))

    def test_click_without_drag_writes_an_empty_file(self):
        wid = self.capture((600, 400), (600, 400))
        self.click_send(wid)
        self.wait_send_failed(wid)
        self.assertEqual(os.path.getsize(self.path), 0)


class Plain(ExportCases, unittest.TestCase):
    pass


class Scaled(ExportCases, unittest.TestCase):
    """Logical pixels twice the device pixels: the file still has the grab's device pixels."""
    app_env = {"QT_SCALE_FACTOR": "2"}


class Scaled15(ExportCases, unittest.TestCase):
    app_env = {"QT_SCALE_FACTOR": "1.5"}


if __name__ == "__main__":
    unittest.main()
