"""The selection overlay on screen: darkening, the red frame while dragging,
and the way back to a hidden main window after the release.

python3 test_overlay.py Plain | Composited | Scaled | ScaledComposited | Misplaced
"""

import contextlib
import unittest

import numpy as np

from desktop import Desktop, darkened, misplacing_openbox_rc, wait_for

ALPHA = 100  # the overlay's opacity, of 255
TOLERANCE = 2  # levels per channel: rounding of the blend differs by renderer
RED = np.array([255, 0, 0])

# button, press point, end point (device pixels); the frame covers the
# columns min(x)..max(x)-1 and rows min(y)..max(y)-1.
DRAGS = [
    ("left, down and right", 1, (100, 120), (301, 251)),
    ("right, up and left", 3, (641, 433), (517, 300)),
    ("middle, tall and narrow", 2, (901, 37), (1003, 761)),
    ("left, a ring without inside", 1, (400, 400), (402, 403)),
]


def blend(under, colour):
    return np.round(under.astype(np.float64) * (255 - ALPHA) / 255 + np.asarray(colour) * ALPHA / 255)


def mismatch(shot, expected, region=np.s_[:, :]):
    """None when shot shows expected within TOLERANCE in region, else a
    description in screen coordinates."""
    bad = np.zeros(shot.shape[:2], bool)
    bad[region] = np.abs(shot[region].astype(np.int32)
                         - expected[region].astype(np.int32)).max(axis=2) > TOLERANCE
    if not bad.any():
        return None
    ys, xs = np.nonzero(bad)
    y, x = ys[0], xs[0]
    return "%d pixels off, within x %d..%d, y %d..%d; at %d,%d: %s, expected %s" % (
        bad.sum(), xs.min(), xs.max(), ys.min(), ys.max(), x, y,
        shot[y, x].tolist(), expected[y, x].astype(int).tolist())


class OverlayCases:
    compositor = False
    app_env = {}
    shift = 0  # rows the window manager puts the overlay down by, whatever it asks

    def setUp(self):
        rc = misplacing_openbox_rc(self.shift) if self.shift else None
        d = self.desktop = self.enterContext(Desktop(compositor=self.compositor, openbox_rc=rc))
        self.app = d.start_app(self.app_env)
        self.icon = self.app.wait_idle()
        # The screen without the overlay includes the icon's picture.
        self.app.wait_icon_painted()
        # The screen as it is without the overlay; its top part must be the
        # root picture, or there is nothing known to compare with.
        self.clear = self.wait_screen(d.expected_background(), "the background on the screen",
                                      np.s_[:700])

    def idle(self):
        return self.app.windows() == [int(self.icon[0], 16)]

    def under_overlay(self):
        """The screen as the overlay shows it: darkened where it lies."""
        dark = darkened(self.clear, ALPHA)
        dark[:self.shift] = self.clear[:self.shift]
        return dark

    def wait_screen(self, expected, what, region=np.s_[:, :]):
        """Polls screenshots until one shows expected in region, and returns
        it; fails with the last difference. expected may be a function of
        the screenshot."""
        last = dict(diff=None)

        def matches():
            shot = self.desktop.screenshot()
            want = expected(shot) if callable(expected) else expected
            last["diff"] = mismatch(shot, want, region)
            return [shot] if last["diff"] is None else None
        try:
            return wait_for(matches, what)[0]
        except TimeoutError:
            self.fail("%s: %s" % (what, last["diff"]))

    def start_selection(self):
        d = self.desktop
        self.app.choose("Выделить область")

        wid = self.app.wait_overlay()
        # Away from the tray, so no tool tip can come up over the overlay.
        d.move(640, 400)
        return wid

    @contextlib.contextmanager
    def finally_idle(self):
        """Ends a selection a failed check left open, so the next case starts idle."""
        try:
            yield
        finally:
            if not self.idle():
                for button in (1, 2, 3):
                    self.desktop.release(button)
                self.desktop.click(1)
                self.desktop.close_request(self.app.editor())
                wait_for(self.idle, "the overlay to go")

    def test_overlay_darkens_the_screen(self):
        d = self.desktop
        self.start_selection()
        dark = self.under_overlay()
        self.wait_screen(dark, "the screen darkened to 155/255")
        # Moving without a button down draws nothing.
        for x, y in [(10, 10), (700, 500), (1270, 790)]:
            d.move(x, y)
        self.wait_screen(dark, "the plain overlay after moves")

    def test_drag_shows_the_frame_at_the_exact_pixels(self):
        d = self.desktop
        for name, button, (x1, y1), (x2, y2) in DRAGS:
            with self.subTest(name), self.finally_idle():
                self.start_selection()
                d.move(x1, y1)
                d.press(button)
                # Through a point on the other side first: the frame must
                # follow the latest position, not the first.
                d.move((x1 + 2 * x2) // 3, (y1 + 2 * y2) // 3)
                d.move(x2, y2)
                left, right = min(x1, x2), max(x1, x2)
                top, bottom = min(y1, y2), max(y1, y2)
                frame = np.s_[top:bottom, left:right]
                inner = np.s_[top + 1:bottom - 1, left + 1:right - 1]
                dark = self.under_overlay()

                def expected(shot):
                    want = dark.copy()
                    want[frame] = blend(self.clear[frame], RED)
                    if right - left > 2 and bottom - top > 2:
                        # The fill is the window face colour, whatever the
                        # style makes of it: take it from the pixels; it must
                        # be one light colour, blended at 100/255 everywhere.
                        face = np.median((shot[inner].reshape(-1, 3).astype(np.float64)
                                          - self.clear[inner].reshape(-1, 3) * ((255 - ALPHA) / 255))
                                         * 255 / ALPHA, axis=0)
                        want[inner] = blend(self.clear[inner], face if (face > 150).all() else 0)
                    return want
                what = "the frame from %d,%d to %d,%d" % (x1, y1, x2, y2)
                # The frame and a ring of darkened pixels around it first, then
                # the whole screen: tells a misplaced frame from a bad overlay.
                self.wait_screen(expected, what, np.s_[max(top - 1, 0):bottom + 1,
                                                       max(left - 1, 0):right + 1])
                self.wait_screen(expected, what + " on the darkened screen")
                d.release(button)
                # The grab opens the editor; closing it leaves the main window hidden.
                d.close_request(self.app.editor())
                wait_for(self.idle, "the overlay to go and the main window to stay hidden")
                self.wait_screen(self.clear, "the screen without the overlay")
                self.assertIsNone(self.app.proc.poll(), self.app.output())


class Plain(OverlayCases, unittest.TestCase):
    """No compositor: the program paints the darkened screen itself."""


class Composited(OverlayCases, unittest.TestCase):
    compositor = True


class Scaled(OverlayCases, unittest.TestCase):
    """Logical pixels twice the device pixels: the frame still lies on the
    device pixels the mouse was at."""
    app_env = {"QT_SCALE_FACTOR": "2"}


class ScaledComposited(Scaled):
    compositor = True


class Misplaced(OverlayCases, unittest.TestCase):
    """A window manager that puts the overlay 27 rows down, as xfwm4 did below
    its top panel: what the overlay shows and the frame stay on the pixels
    beneath them and the pointer."""
    shift = 27


if __name__ == "__main__":
    unittest.main()
