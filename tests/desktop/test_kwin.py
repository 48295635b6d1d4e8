"""tarnpixel in a headless KDE Plasma session (KWin 5.27, kwin.py): outputs of
scale 1 and 2 side by side and one of 1.5 below the first (1280 × 800 pixels,
853 × 533 units), the picture from KWin's ScreenShot2 as the installed menu entry
grants it, and the whole road from the tray to the link on the clipboard.

One KWin session serves the module; each test starts its own program.
"""

import os
import subprocess
import unittest

import numpy as np
from PIL import Image

import kwin
from desktop import TIMEOUT, _end_group, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
EDITOR = "Редактирование"
BALLOON = ("Отправка на сервер", "Ссылка помещена в буфер обмена")
SELECT = "Выделить область"


def loopback_binary():
    path = os.environ.get("TARNPIXEL_LOOPBACK_BINARY")
    return os.path.abspath(path or os.path.join(HERE, "..", "..", "build", "loopback", "tarnpixel"))


session = None


SCALES = {"Virtual-0": 1, "Virtual-1": 2, "Virtual-2": 1.5}
POSITIONS = {"Virtual-2": (0, 800)}


def setUpModule():
    global session
    session = kwin.KWin(scales=SCALES, positions=POSITIONS, program=loopback_binary())
    session.__enter__()
    session.start_notifications()


def tearDownModule():
    session.close()


def darkened(picture):
    """The overlay's look: black at opacity 100 of 255 over the picture."""
    return np.round(picture.astype(float) * 155 / 255)


class KWinSession(unittest.TestCase):
    def start(self, path=None, **env):
        app = session.start_app(dict(env, TMPDIR=self.tmpdir), path=path or session.program, as_user=True)
        self.addCleanup(_end_group, app.proc)
        app.wait_idle()
        return app

    def setUp(self):
        self.tmpdir = session.user_dir("tmp-" + self.id().rsplit(".", 1)[-1], 0o755)
        self.w1 = session.wallpapers["Virtual-0"]
        self.w2 = session.wallpapers["Virtual-1"]
        self.w15 = session.wallpapers["Virtual-2"]

    # ---- driving --------------------------------------------------------------

    def wait_overlay(self, app):
        """Every output covered by the program's full-screen windows, and showing the
        frozen picture darkened."""
        session.wait_windows(app.pid, lambda ws: {w["output"] for w in ws if w["fullscreen"]}
                             == set(SCALES), "the overlay on every output")
        for name, picture in session.wallpapers.items():
            want = darkened(picture)
            wait_for(lambda: (abs(session.screenshot(name).astype(float) - want) <= 1).all(),
                     "the darkened picture on " + name)

    def select(self, app, start, end):
        """Tray item, drag from start to end (layout points); returns the editor's window."""
        app.choose(SELECT)
        self.wait_overlay(app)
        session.move(*start)
        session.press(1)
        session.move((start[0] + end[0]) / 2, (start[1] + end[1]) / 2)
        session.move(*end)
        session.release(1)
        return session.wait_windows(app.pid, lambda ws: any(w["title"] == EDITOR for w in ws),
                                    "the editor")[0]

    def editor_window(self, app):
        return next(w for w in app.windows() if w["title"] == EDITOR)

    def find_picture(self, app, picture):
        """Where the editor shows picture exactly, device pixels of its output:
        (output, x, y)."""
        h, w = picture.shape[:2]

        def look():
            editor = self.editor_window(app)
            o = session.output(editor["output"])
            shot = session.screenshot(o["name"])
            s = o["scale"]
            x0, y0 = round((editor["x"] - o["x"]) * s), round((editor["y"] - o["y"]) * s)
            x1, y1 = x0 + round(editor["width"] * s), y0 + round(editor["height"] * s)
            for y in range(max(y0, 0), min(y1, shot.shape[0]) - h + 1):
                row = shot[y, max(x0, 0):min(x1, shot.shape[1])]
                for x in np.nonzero((row == picture[0, 0]).all(axis=1))[0] + max(x0, 0):
                    if (shot[y:y + h, x:x + w] == picture).all():
                        return o["name"], int(x), int(y)
            return None
        return wait_for(look, "the grabbed picture in the editor")

    def close_editor(self, app):
        # Alt+F4, which KWin turns into the close request.
        session.key("Alt_L", True)
        session.key("F4")
        session.key("Alt_L", False)
        session.wait_windows(app.pid, lambda ws: not ws, "the editor to close")


class Capture(KWinSession):
    def test_kwin_shows_the_known_pictures_and_screenshot2_gives_them(self):
        outputs = {o["name"]: o for o in session.outputs()}
        self.assertEqual({n: o["scale"] for n, o in outputs.items()}, SCALES)
        self.assertEqual((outputs["Virtual-1"]["width"], outputs["Virtual-1"]["pixel_width"]), (640, 1280))
        self.assertEqual((outputs["Virtual-2"]["width"], outputs["Virtual-2"]["height"]), (853, 533))
        for name, picture in session.wallpapers.items():
            self.assertTrue((session.screenshot(name) == picture).all(), name)

    def cases(self):
        """(name, start, end) in layout points, and the device pixels they cover."""
        return {
            "scale 1": ((100, 100), (324, 260), self.w1[100:260, 100:324]),
            # From the lower right to the upper left: the same pixels.
            "backwards": ((324, 260), (100, 100), self.w1[100:260, 100:324]),
            "scale 2": ((1280 + 50, 40), (1280 + 250, 190), self.w2[80:380, 100:500]),
            # Across: put together at scale 2, the scale-1 pixels twice across and down.
            "across": ((1180, 100), (1380, 200),
                       np.hstack([np.repeat(np.repeat(self.w1[100:200, 1180:1280], 2, axis=0), 2, axis=1),
                                  self.w2[200:400, 0:200]])),
            # At 1.5 (points on whole pixels: even numbers of units).
            "scale 1.5": ((500, 900), (700, 1040), self.w15[150:360, 750:1050]),
            # Across 1 and 1.5: at 1.5, the scale-1 rows repeated nearest (2, 1, 2, ...).
            "across 1 and 1.5": ((300, 760), (500, 860), kwin.wayland.expected_cut(
                session, {"Virtual-0": self.w1, "Virtual-2": self.w15}, (300, 760), (500, 860))[0]),
        }

    def grab(self, app, names):
        cases = self.cases()
        for name in names:
            with self.subTest(name):
                start, end, want = cases[name]
                self.select(app, start, end)
                self.find_picture(app, want)
                self.close_editor(app)
                app.wait_idle()

    def test_the_editor_shows_exactly_the_outputs_pixels(self):
        self.grab(self.start(), ["scale 1", "backwards", "scale 2", "across", "scale 1.5", "across 1 and 1.5"])

    def test_the_editor_fits_a_scale_1_picture_after_one_of_scale_2(self):
        # KWin puts the editor on the scale-2 output for the picture from there; the next
        # picture, from the scale-1 output, must not be cut off by the size it kept.
        self.grab(self.start(), ["across", "scale 1"])


    def test_an_editor_larger_than_its_output_fits_it(self):
        # The whole output at 1: KWin maximizes the editor there, the frame scrolls.
        app = self.start()
        self.select(app, (0, 0), (1279, 799))
        o = session.output("Virtual-0")

        def inside(x, y):
            return o["x"] <= x < o["x"] + o["width"] and o["y"] <= y < o["y"] + o["height"]

        def placed():
            e = self.editor_window(app)
            return e if inside(e["x"], e["y"]) and inside(e["x"] + e["width"] - 1, e["y"] + e["height"] - 1) else None
        wait_for(placed, "the editor inside its output")
        button = wait_for(lambda: app.control("push button", "Отправить"), "the button")
        self.assertTrue(inside(*button), "\"Отправить\" at %s, off the output %s" % (button, o))
        # Its top-left corner 1:1 (the rest scrolls).
        self.find_picture(app, self.w1[:200, :300])
        self.close_editor(app)


class About(KWinSession):
    def test_chosen_again_it_comes_to_the_front_with_the_tray_hosts_token(self):
        # The About box, then a click on the wallpaper of the other output takes the focus.
        app = self.start()

        def about():
            return next((w for w in app.windows() if w["title"] == "About"), None)
        app.choose("О программе")
        wait_for(lambda: about() and about()["focused"], "the About box with the focus")
        session.move(300, 300)
        session.click(1)
        wait_for(lambda: not about()["focused"], "the focus on the wallpaper")
        # Without a token from the host, the program asks with one of its own; KWin
        # keeps the focus where the user put it and marks the box as wanting attention.
        app.choose("О программе")
        wait_for(lambda: about()["attention"], "the About box wanting attention")
        self.assertFalse(about()["focused"])
        # A host that hands over KWin's token for the user's click (as Plasma's does)
        # brings it to the front.
        session.click(1)
        app.choose("О программе", token=session.activation_token())
        wait_for(lambda: about()["focused"], "the About box at the front")
        self.assertEqual([w["title"] for w in app.windows()], ["About"], "a second About box")


class Authorisation(KWinSession):
    def test_a_program_without_the_menu_entry_gets_the_reason_and_goes_on(self):
        # The same program from a folder no menu entry names.
        app = self.start(path=session.copy_program(session.program, where="unlisted"))
        app.choose(SELECT)
        box = wait_for(app.error_box, "the error box")
        text = " ".join(box)
        self.assertIn("The screen could not be taken", text)
        self.assertIn("KWin lets only installed programs take screenshots", text)
        self.assertFalse([w for w in app.windows() if w["fullscreen"]], "no overlay")
        session.key("Return")
        wait_for(lambda: app.error_box() is None, "the error box to close")
        self.assertTrue(app.running())


class Road(KWinSession):
    def test_the_whole_road(self):
        port = kwin.wayland.free_port()
        store = os.path.join(session.tmp, "store")  # the server makes it, its own
        session.start_php(port, store)
        app = self.start(TARNPIXEL_TEST_UPLOAD_URL="http://127.0.0.1:%d/ppost.php" % port)
        temp_file = self.tmpdir + "//tarnpixel.jpg"
        # Across the outputs: the editor's picture is of scale 2.
        want = np.hstack([np.repeat(np.repeat(self.w1[100:180, 1200:1280], 2, axis=0), 2, axis=1),
                          self.w2[200:360, 0:240]])
        self.select(app, (1200, 100), (1400, 180))
        output, x, y = self.find_picture(app, want)
        o = session.output(output)
        h, w = want.shape[:2]

        # A stroke across the middle of the picture (layout points of that output).
        def point(px, py):
            return o["x"] + px / o["scale"], o["y"] + py / o["scale"]
        session.move(*point(x + 10, y + h // 2))
        session.press(1)
        for px in range(x + 20, x + w - 10, 15):
            session.move(*point(px, y + h // 2))
        session.move(*point(x + w - 10, y + h // 2))
        session.release(1)

        def stroked():
            shot = session.screenshot(output)[y:y + h, x:x + w]
            row = shot[h // 2, 14:w - 14].astype(int)
            return [shot.copy()] if ((row[:, 0] > 230) & (row[:, 1] < 30) & (row[:, 2] < 30)).all() else None
        drawn = wait_for(stroked, "the red stroke in the editor")[0]

        app.click_control("push button", "Отправить")
        stored = wait_for(lambda: os.path.isdir(store) and sorted(n for n in os.listdir(store) if n.endswith(".jpg")),
                          "the picture on the server")
        with open(os.path.join(store, stored[0]), "rb") as f:
            jpeg = f.read()
        ppm = os.path.join(session.tmp, "drawn.ppm")
        Image.fromarray(drawn).save(ppm)
        reference = subprocess.run(["cjpeg", "-quality", "80", "-baseline", "-dct", "float", ppm],
                                   capture_output=True, check=True, timeout=TIMEOUT).stdout
        self.assertEqual(jpeg, reference, "not the JPEG of the picture as drawn")

        link = ("http://127.0.0.1:%d/ppost.php?i=%s" % (port, stored[0])).encode()
        wait_for(lambda: session.clipboard() == link, "the link on the clipboard")
        for mime in kwin.wayland.TEXT_TYPES:
            self.assertEqual(session.clipboard(mime), link, mime)
        note = wait_for(lambda: [n for n in session.notifications() if n.get("summary") == BALLOON[0]],
                        "the balloon")[0]
        self.assertEqual(note.get("body"), BALLOON[1])
        wait_for(lambda: not os.path.exists(temp_file), "the temporary file to go")
        session.wait_windows(app.pid, lambda ws: not ws, "the editor to close")
        self.assertEqual(dict(app.menu())[SELECT], True)


if __name__ == "__main__":
    unittest.main()
