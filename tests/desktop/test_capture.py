"""The grab: the editor shows exactly the pixels the user saw beneath the
overlay, the root picture and another program's window included, without the
overlay's darkening.

python3 test_capture.py Plain | Composited | CompositedWithoutShm | Scaled | Scaled15 | TwoMonitors | TwoMonitorsScaled
    | TwoMonitorsComposited
"""

import contextlib
import os
import unittest

import numpy as np
from PIL import Image

from desktop import HERE, PYTHON, Desktop, wait_for

# Seconds the other program takes to repaint what the overlay uncovered: far
# longer than any wait a grab may make, so a grab of the live screen after the
# overlay has gone shows its magenta background.
REPAINT_DELAY = 0.8
SEARCH = 200  # device pixels from the editor's client corner within which the picture lies


def other_picture(width, height):
    """Every pixel different from its neighbours and from the root's pattern."""
    y, x = np.mgrid[0:height, 0:width]
    return np.dstack([(x * 7 + y) % 256, (y * 5 + 3 * x) % 256, 128 + (x ^ y) % 97]).astype(np.uint8)


def describe(got, want):
    bad = np.abs(got.astype(np.int32) - want.astype(np.int32)).max(axis=2) > 0
    ys, xs = np.nonzero(bad)
    return "%d of %d pixels differ, first at %d,%d of the picture: %s, expected %s" % (
        bad.sum(), bad.size, xs[0], ys[0], got[ys[0], xs[0]].tolist(), want[ys[0], xs[0]].tolist())


class CaptureCases:
    compositor = False
    app_env = {}
    monitors = None
    server_args = ()
    window_at = (500, 60)  # the other program's window
    # name, button, press point, release point (device pixels); the first one
    # must hold enough of the other window to find the picture in the editor.
    drags = [
        ("down and right", 1, (430, 40), (781, 263)),
        ("up and left", 1, (790, 270), (440, 47)),
        ("up and right", 3, (420, 300), (700, 100)),
        ("down and left", 2, (760, 20), (480, 222)),
        ("one pixel wide", 1, (600, 50), (601, 300)),
        ("zero size", 1, (640, 200), (640, 200)),
    ]

    def setUp(self):
        d = self.desktop = self.enterContext(Desktop(compositor=self.compositor, monitors=self.monitors,
                                                   server_args=self.server_args))
        picture = other_picture(320, 180)
        path = os.path.join(d.tmp, "other.png")
        Image.fromarray(picture).save(path)
        self.other = d.start_program("slow_picture", [PYTHON, os.path.join(HERE, "slow_picture.py"),
                                                      str(self.window_at[0]), str(self.window_at[1]),
                                                      path, str(REPAINT_DELAY)])
        wid = int(self.other.stdout.readline().split()[1])
        # Where the window manager put it, its frame around it.
        g = wait_for(lambda: (lambda g: g if g and g["viewable"] else None)(d.geometry(wid)),
                     "the other program's window")
        x, y = g["x"], g["y"]
        self.app = d.start_app(self.app_env)
        self.icon = self.app.wait_idle()
        # hsetroot lays its tiles out per monitor in a way of its own: with
        # several, the root is taken as the screen shows it.
        expected = None if self.monitors else d.expected_background()
        # The screen the user sees: the root picture and the other window, all
        # but the tray along the bottom.
        self.region = np.s_[:d.height - 30, :]
        frame = np.s_[y - 30:y + picture.shape[0] + 10, x - 10:x + picture.shape[1] + 10]

        def shows(shot):
            # The other window's frame is the window manager's look: only where it is.
            known = (shot if expected is None else expected).copy()
            known[frame] = shot[frame]
            known[y:y + picture.shape[0], x:x + picture.shape[1]] = picture
            return (shot[self.region] == known[self.region]).all()
        self.clear = self.wait_screen(shows, "the root picture and the other window")
        self.image_at = None  # the picture's place in the editor's client area

    def wait_screen(self, condition, what):
        """Polls screenshots until one meets condition, and returns it."""
        def met():
            shot = self.desktop.screenshot()
            return [shot] if condition(shot) else None
        return wait_for(met, what)[0]

    def idle(self):
        return self.app.windows() == [int(self.icon[0], 16)]

    @contextlib.contextmanager
    def back_to_idle(self):
        """Closes the editor and waits for the screen as it was, also after a failed check."""
        try:
            yield
        finally:
            d = self.desktop
            for wid in self.app.windows():
                if d.title(wid) == "Редактирование":
                    d.close_request(wid)
            if not self.idle():
                for button in (1, 2, 3):
                    d.release(button)
            wait_for(self.idle, "the editor to close")
            self.wait_screen(lambda shot: (shot[self.region] == self.clear[self.region]).all(),
                             "the screen as before the selection")

    def select(self, button, start, end):
        d = self.desktop
        self.app.choose("Выделить область")

        self.app.wait_overlay()
        d.move(*start)
        d.press(button)
        d.move((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
        d.move(*end)
        d.release(button)
        return self.app.editor()

    def find_picture(self, shot, client, want):
        """Where in the editor's client area the screen shows `want`, or None."""
        h, w = want.shape[:2]
        area = shot[client["y"]:client["y"] + SEARCH + h, client["x"]:client["x"] + SEARCH + w]
        corner = (area[:SEARCH, :SEARCH] == want[0, 0]).all(axis=2)
        for oy, ox in zip(*np.nonzero(corner)):
            if area[oy:oy + h, ox:ox + w].shape == want.shape and (area[oy:oy + h, ox:ox + w] == want).all():
                return int(ox), int(oy)
        return None

    def check_picture(self, editor, want):
        d = self.desktop
        client = wait_for(lambda: d.geometry(editor), "the editor's place")
        if self.image_at is None:
            found = wait_for(lambda: self.find_picture(d.screenshot(), client, want),
                             "the grabbed picture in the editor", timeout=10)
            self.image_at = found
            return client
        ox, oy = self.image_at
        h, w = want.shape[:2]
        last = {}

        def shows():
            shot = d.screenshot()
            got = shot[client["y"] + oy:client["y"] + oy + h, client["x"] + ox:client["x"] + ox + w]
            last["got"] = got
            return got.shape == want.shape and (got == want).all()
        try:
            wait_for(shows, "the grabbed picture in the editor", timeout=10)
        except TimeoutError:
            self.fail(describe(last["got"], want) if last["got"].shape == want.shape
                      else "the picture is cut: %s" % (last["got"].shape,))
        return client

    def test_the_editor_shows_the_screen_beneath_the_overlay(self):
        for name, button, (x1, y1), (x2, y2) in self.drags:
            with self.subTest(name), self.back_to_idle():
                editor = self.select(button, (x1, y1), (x2, y2))
                want = self.clear[min(y1, y2):max(y1, y2), min(x1, x2):max(x1, x2)]
                if want.size == 0:
                    self.assertIsNone(self.app.proc.poll(), self.app.output())
                    continue
                if self.image_at is None:
                    try:
                        self.check_picture(editor, want)
                    except TimeoutError:
                        shot = self.desktop.screenshot()
                        self.fail("the picture is nowhere in the editor; it shows magenta: %s" % (
                            (shot == [255, 0, 255]).all(axis=2).any(),))
                else:
                    self.check_picture(editor, want)
                self.check_place(editor)

    def check_place(self, editor):
        pass


class Plain(CaptureCases, unittest.TestCase):
    """No compositor: the windows beneath repaint themselves after the overlay goes."""


class Composited(CaptureCases, unittest.TestCase):
    compositor = True


class CompositedWithoutShm(CaptureCases, unittest.TestCase):
    """A server without shared memory: the screen is read through plain replies."""
    compositor = True
    server_args = ("-extension", "MIT-SHM")
    drags = CaptureCases.drags[:1] + CaptureCases.drags[4:5]


class Scaled(CaptureCases, unittest.TestCase):
    """Logical pixels twice the device pixels: the picture is still the device
    pixels between the two points, shown 1:1."""
    app_env = {"QT_SCALE_FACTOR": "2"}


class Scaled15(CaptureCases, unittest.TestCase):
    app_env = {"QT_SCALE_FACTOR": "1.5"}
    drags = CaptureCases.drags[:2] + CaptureCases.drags[4:5]


class TwoMonitors(CaptureCases, unittest.TestCase):
    """The primary monitor on the right and lower than the left one: the overlay
    covers most of the primary, so the editor opens there, at the offset it
    had on the left one."""
    monitors = [(0, 0, 1024, 900, False), (1024, 0, 1280, 800, True)]
    window_at = (900, 60)  # across both
    drags = [
        ("across both", 1, (850, 40), (1301, 263)),
        ("up and left on the primary", 3, (1700, 700), (1100, 500)),
        ("on the left one, below the primary's height", 1, (100, 880), (400, 820)),
        ("one pixel high across", 1, (1020, 100), (1030, 101)),
    ]

    def check_place(self, editor):
        g = self.desktop.geometry(editor)
        left, top, width, height = 1024, 0, 1280, 800
        self.assertTrue(left <= g["x"] and g["x"] + g["width"] <= left + width
                        and top <= g["y"] and g["y"] + g["height"] <= top + height,
                        "the editor is not on the primary monitor: %s" % g)


class TwoMonitorsScaled(TwoMonitors):
    app_env = {"QT_SCALE_FACTOR": "2"}


class TwoMonitorsComposited(TwoMonitors):
    compositor = True
    drags = TwoMonitors.drags[:2]


if __name__ == "__main__":
    unittest.main()
