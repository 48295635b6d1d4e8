"""The program on GNOME (Wayland) with mutter's fractional scaling on
(experimental-features ['scale-monitor-framebuffer']): monitors of 1920 × 1080
pixels at 1.5, 1 and 2 side by side in the logical layout (1280, 1920 and 960
units wide). Qt 6.4 takes 2 for each of them and draws at it. The overlay shows
each monitor's frozen picture on its own pixels, and a selection inside one
monitor has that monitor's pixels: exactly those on the monitor of the largest
scale; on the others as close as GNOME's screenshot portal gives them, which
paints the whole desktop at the largest scale (the frozen picture is that,
shrunk back to the monitor's pixels): aligned with the monitor's own pixels,
never squeezed, shifted or doubled.

Runs the build of the program that posts to TARNPIXEL_TEST_UPLOAD_URL, as the
session's user (the portal refuses programs of another user).
"""

import io
import os
import sys
import unittest

import numpy as np
from PIL import Image

from desktop import PYTHON, wait_for
from gnome import Gnome
from wayland import expected_cut, reference_jpeg
from test_gnome import TOP_BAR, darkened, loopback_binary

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import free_port  # noqa: E402

EDITOR = "Редактирование"
OUTPUTS = (("Meta-0", (1920, 1080), 1.5), ("Meta-1", (1920, 1080), 1), ("Meta-2", (1920, 1080), 2))


def setUpModule():
    global session, app, store
    session = unittest.enterModuleContext(Gnome(outputs=OUTPUTS, fractional=True))
    port = free_port()
    store = os.path.join(session.tmp, "store")
    session.start_php(port, store)
    app = session.start_app({"TARNPIXEL_TEST_UPLOAD_URL": "http://127.0.0.1:%d/ppost.php" % port,
                             "TMPDIR": session.user_dir("t", 0o755)}, path=loopback_binary(), as_user=True)
    app.wait_idle()


def misfit(got, want):
    """How far got is from want: the mean difference of their pixels."""
    return np.abs(got.astype(float) - want.astype(float)).mean()


class Fractional(unittest.TestCase):
    def shots(self):
        """Every monitor's own pixels (the shell paints an area of one monitor at its
        scale), once the screen has settled."""
        def settled():
            now = {o["name"]: session.screenshot(o["name"]) for o in session.outputs()}
            same = self.last is not None and all((now[n] == self.last[n]).all() for n in now)
            self.last = now
            return [now] if same else None
        self.last = None
        return wait_for(settled, "the screen to settle")[0]

    def assert_aligned(self, got, own, what):
        """got shows own (both a monitor's pixels) as the portal gives them: band by
        band closer to own than to own one pixel over in any direction."""
        self.assertEqual(got.shape, own.shape, what)
        for top in range(0, got.shape[0] - 64 + 1, 64):
            band = slice(top + 1, top + 63)
            here = misfit(got[band, 1:-1], own[band, 1:-1])
            for dy, dx in ((0, 1), (0, -1), (1, 0), (-1, 0)):
                over = misfit(got[band, 1:-1], own[top + 1 + dy:top + 63 + dy, 1 + dx:own.shape[1] - 1 + dx])
                self.assertLess(here, over, "%s: rows %d.. closer to the pixels %+d, %+d over" % (what, top, dx, dy))

    def test_overlay_and_cuts_on_each_monitors_own_pixels(self):
        outputs = {o["name"]: o for o in session.outputs()}
        self.assertEqual([(o["name"], o["scale"], o["width"]) for o in outputs.values()],
                         [("Meta-0", 1.5, 1280), ("Meta-1", 1, 1920), ("Meta-2", 2, 960)])
        before = self.shots()
        app.choose("Выделить область")
        places = sorted((o["x"], o["y"], o["width"], o["height"]) for o in outputs.values())
        session.wait_windows(app.pid, lambda ws: sorted((w["x"], w["y"], w["width"], w["height"]) for w in ws)
                             == places, "the overlay's windows on the monitors")
        # The frozen picture darkened: exact on the monitor at 2, aligned on the others.
        top = slice(round(TOP_BAR * 1.5), None)  # the primary's top bar aside
        for name, o in outputs.items():
            want = darkened(before[name])
            if o["scale"] == 2:
                wait_for(lambda: (session.screenshot(name) == want).all(), "the darkened picture on " + name)
            else:
                wait_for(lambda: session.screenshot(name)[top].shape == want[top].shape, "the overlay on " + name)
                self.assert_aligned(session.screenshot(name)[top], want[top], "the overlay on " + name)
        session.move(10, 600)
        session.click(1)
        session.wait_windows(app.pid, lambda ws: [w["title"] for w in ws] == [EDITOR], "the editor")
        self.close_editor()

        # Drags (units on whole pixels) inside each monitor and across two: the picture
        # sent has the rule's pixels, from each monitor's own.
        for what, press, release in [
                ("320 × 240 inside the monitor at 1", (1580, 200), (1900, 440)),
                ("inside the monitor at 1.5", (100, 100), (300, 260)),
                ("inside the monitor at 2: its own pixels exactly", (3300, 100), (3450, 220)),
                ("across 1 and 2, at 2", (3100, 300), (3300, 400))]:
            with self.subTest(what):
                before = self.shots()
                want = expected_cut(session, before, press, release)[0]
                jpeg = self.send(press, release, want if "exactly" in what else None)
                if "exactly" in what:
                    self.assertEqual(jpeg, reference_jpeg(session.tmp, want), "not the JPEG of the monitor's pixels")
                else:
                    self.assert_aligned(np.asarray(Image.open(io.BytesIO(jpeg)).convert("RGB")), want, what)

    def send(self, press, release, shown=None):
        """A selection from press to release, sent: the JPEG the server got. shown:
        the picture the editor shows 1:1 first, on whichever monitor it is."""
        app.choose("Выделить область")
        session.wait_windows(app.pid, lambda ws: len(ws) == len(OUTPUTS) and all(w["fullscreen"] for w in ws),
                             "the overlay")
        session.move(*press)
        session.press(1)
        session.move(*release)
        session.release(1)
        editor = session.wait_windows(app.pid, lambda ws: [w["title"] for w in ws] == [EDITOR], "the editor")[0]
        if shown is not None:
            wait_for(lambda: self.shows(shown), "the picture 1:1 in the editor on " + editor["output"])
        stored = set(self.stored())
        r = session.run([PYTHON, os.path.join(HERE, "atspi_act.py"), str(app.pid), "push button", "Отправить",
                         "press"], text=True)
        self.assertEqual(r.returncode, 0, "no button \"Отправить\"")
        name = wait_for(lambda: set(self.stored()) - stored, "the picture on the server").pop()
        wait_for(lambda: not app.windows(), "the editor to close")
        with open(os.path.join(store, name), "rb") as f:
            return f.read()

    def shows(self, picture):
        """Whether the editor shows picture 1:1 on its monitor's pixels."""
        e = next(w for w in app.windows() if w["title"] == EDITOR)
        o = session.output(e["output"])
        shot = session.screenshot(o["name"])
        k, (h, w) = o["scale"], picture.shape[:2]
        left, top = max(0, round((e["x"] - o["x"]) * k)), max(0, round((e["y"] - o["y"]) * k))
        right = min(shot.shape[1], round((e["x"] - o["x"] + e["width"]) * k))
        bottom = min(shot.shape[0], round((e["y"] - o["y"] + e["height"]) * k))
        for y in range(top, bottom - h + 1):
            for x in np.nonzero((shot[y, left:max(left, right - w + 1)] == picture[0, 0]).all(axis=1))[0] + left:
                if (shot[y:y + h, x:x + w] == picture).all():
                    return True
        return False

    def stored(self):
        return sorted(n for n in os.listdir(store) if n.endswith(".jpg")) if os.path.isdir(store) else []

    def close_editor(self):
        session.key("Alt_L", True)
        session.key("F4")
        session.key("Alt_L", False)
        wait_for(lambda: not app.windows(), "the editor to close")


if __name__ == "__main__":
    unittest.main()
