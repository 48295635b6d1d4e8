"""The grab: the editor shows exactly the pixels the user saw beneath the
overlay, the root picture and another program's window included, without the
overlay's darkening.

python3 test_capture.py Plain | Composited | CompositedWithoutShm | Scaled | Scaled15 | TwoMonitors | TwoMonitorsScaled
    | TwoMonitorsComposited | MenuPlace | MenuPlaceScaled | Misplaced | CompositedRest
"""

import contextlib
import os
import re
import unittest

import numpy as np
from PIL import Image

from desktop import HERE, PYTHON, Desktop, darkened, misplacing_openbox_rc, wait_for

# Seconds the other program takes to repaint what the overlay uncovered: far
# longer than any wait a grab may make, so a grab of the live screen after the
# overlay has gone shows its magenta background.
REPAINT_DELAY = 0.8
SEARCH = 200  # device pixels from the editor's client corner within which the picture lies
TOLERANCE = 2  # levels per channel: rounding of the overlay's blend


def magenta(pixels):
    """Where the pixels show the other program's background, plain or darkened."""
    return ((pixels == [255, 0, 255]).all(axis=2)
            | (np.abs(pixels.astype(int) - darkened(np.array([255, 0, 255]))).max(axis=2) <= TOLERANCE))


def other_picture(width, height):
    """Every pixel different from its neighbours and from the root's pattern."""
    y, x = np.mgrid[0:height, 0:width]
    return np.dstack([(x * 7 + y) % 256, (y * 5 + 3 * x) % 256, 128 + (x ^ y) % 97]).astype(np.uint8)


def describe(got, want):
    bad = np.abs(got.astype(np.int32) - want.astype(np.int32)).max(axis=2) > 0
    ys, xs = np.nonzero(bad)
    return "%d of %d pixels differ, first at %d,%d of the picture: %s, expected %s" % (
        bad.sum(), bad.size, xs[0], ys[0], got[ys[0], xs[0]].tolist(), want[ys[0], xs[0]].tolist())


def start_other(desktop, at, picture, delay):
    """Starts the other program's window with its frame at `at`: (process, id,
    geometry of the window inside the frame where the window manager put it)."""
    path = os.path.join(desktop.tmp, "other.png")
    Image.fromarray(picture).save(path)
    proc = desktop.start_program("slow_picture", [PYTHON, os.path.join(HERE, "slow_picture.py"),
                                                  str(at[0]), str(at[1]), path, str(delay)])
    wid = int(proc.stdout.readline().split()[1])
    g = wait_for(lambda: (lambda g: g if g and g["viewable"] else None)(desktop.geometry(wid)),
                 "the other program's window")
    return proc, wid, g


class EditorPicture:
    """Looks for the grabbed picture in the editor; image_at is its place in the
    editor's client area once found."""
    image_at = None

    def wait_screen(self, condition, what):
        """Polls screenshots until one meets condition, and returns it."""
        def met():
            shot = self.desktop.screenshot()
            return [shot] if condition(shot) else None
        return wait_for(met, what)[0]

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


class CaptureCases(EditorPicture):
    compositor = False
    app_env = {}
    monitors = None
    server_args = ()
    openbox_rc = None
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
                                                   server_args=self.server_args, openbox_rc=self.openbox_rc))
        picture = other_picture(320, 180)
        self.other, _, g = start_other(d, self.window_at, picture, REPAINT_DELAY)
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


class Misplaced(CaptureCases, unittest.TestCase):
    """A window manager that puts the overlay 27 rows down, as xfwm4 did below
    its top panel: the picture is still what was under the pointer's path."""
    openbox_rc = misplacing_openbox_rc(27)
    drags = [drag for drag in CaptureCases.drags if min(drag[2][1], drag[3][1]) >= 27]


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


class MenuPlace(EditorPicture, unittest.TestCase):
    """No compositor: a window under the tray menu repaints itself only a while
    after the menu has gone, and the server shows its background there until
    then. The overlay and the grab show the window's picture in the menu's
    place once a busy program that answers pings has repainted; where no owner
    repaints, or one draws nothing there, the program does not wait for the
    bound, and the server's fill is the picture."""
    app_env = {}
    delays = (0.05, 0.1, 0.3)  # seconds the busy window takes, all within the wait's bound
    all_waits = True  # also those where nothing answers

    def setUp(self):
        d = self.desktop = self.enterContext(Desktop())
        # The program tells how each wait for the menu's place ended.
        self.app = d.start_app(dict(self.app_env, QT_LOGGING_RULES="tarnpixel.uncovered.debug=true"))
        self.icon = self.app.wait_idle()
        self.app.wait_icon_painted()

    def waits(self):
        """How the waits for the menu's place ended so far, oldest first."""
        return re.findall(r"^tarnpixel\.uncovered: place .*? (had nothing to wait for|repainted|"
                          r"left to the server's fill|bound) after", self.app.output(), re.M)

    def idle(self):
        return self.app.windows() == [int(self.icon[0], 16)]

    def select_from(self, menu):
        """Chooses "Выделить область" in the open menu; returns how the wait for
        its place ended."""
        before = len(self.waits())
        self.app.click_item(menu, "Выделить область")
        self.app.wait_overlay()
        waits = self.waits()  # written before the overlay shows
        self.assertEqual(len(waits), before + 1, self.app.output())
        return waits[-1]

    def finish(self, start, end, want=None, pressed=False):
        """Drags on the overlay (from a press made already, if `pressed`), checks that the
        editor shows `want`, and closes it again."""
        d = self.desktop
        try:
            if not pressed:
                d.move(*start)
                d.press(1)
            d.move(*end)
            d.release(1)
            editor = self.app.editor()
            if want is not None:
                self.image_at = None
                self.check_picture(editor, want)
        finally:
            for wid in self.app.windows():
                if d.title(wid) == "Редактирование":
                    d.close_request(wid)
            if not self.idle():
                d.release(1)
            wait_for(self.idle, "the editor to close")

    def test_the_menus_place_shows_the_window_beneath_once_it_has_repainted(self):
        d = self.desktop
        # Over the bare desktop nothing is repainted by an owner: no waiting for the bound.
        menu = self.app.open_menu()
        m = menu["window"]
        place = np.s_[m["y"]:m["y"] + m["height"], m["x"]:m["x"] + m["width"]]
        self.assertIn(self.select_from(menu), ("had nothing to wait for", "repainted"), self.app.output())
        self.finish((m["x"], m["y"]), (m["x"], m["y"]))
        # Nor over a program that draws only its lines and letters, leaves the rest
        # to the server's fill, and in some of its windows draws nothing there.
        with self.subTest("xcalc"):
            xcalc = d.start_program("xcalc", ["xcalc", "-geometry", "%dx%d+%d+%d" % (
                m["width"] + 30, m["height"] + 60, m["x"] - 60, m["y"] - 100)])
            try:
                wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--classname",
                                        "^xcalc$"]).stdout, "xcalc's window")
                menu = self.app.open_menu()
                self.assertEqual(self.select_from(menu), "repainted", self.app.output())
                self.finish((m["x"], m["y"]), (m["x"], m["y"]))
            finally:
                xcalc.terminate()
                xcalc.wait()

        for delay in self.delays:
            with self.subTest(delay=delay):
                # A window under the menu's left and upper part; the rest of the
                # place is the root and the tray.
                picture = other_picture(m["width"] + 30, m["height"] + 60)
                other, _, g = start_other(d, (m["x"] - 60, m["y"] - 100), picture, delay)
                try:
                    window = np.s_[g["y"]:g["y"] + g["height"], g["x"]:g["x"] + g["width"]]
                    clear = self.wait_screen(lambda shot: (shot[window] == picture).all(),
                                             "the other program's picture")
                    # Where the menu covers the window, screen coordinates.
                    left, top = max(g["x"], m["x"]), max(g["y"], m["y"])
                    right = min(g["x"] + g["width"], m["x"] + m["width"])
                    bottom = min(g["y"] + g["height"], m["y"] + m["height"])
                    covered = np.s_[top:bottom, left:right]
                    menu = self.app.open_menu()
                    self.assertEqual(menu["window"], m)
                    self.assertEqual(self.select_from(menu), "repainted")
                    dark = darkened(clear)
                    last = {}

                    def darkened_window(shot):
                        last["shot"] = shot
                        return (np.abs(shot[covered].astype(int) - dark[covered]).max() <= TOLERANCE
                                and not magenta(shot[place]).any())
                    try:
                        self.wait_screen(darkened_window, "the overlay over the window's picture")
                    except TimeoutError:
                        self.fail("the overlay shows the window's background in the menu's place: "
                                  "%d of %d pixels" % (magenta(last["shot"][place]).sum(),
                                                       m["width"] * m["height"]))
                    self.finish((left, top), (right, bottom), clear[covered])
                finally:
                    other.terminate()
                    other.wait()


    @contextlib.contextmanager
    def recovering(self):
        """Back to only the tray icon on the screen after the block, also after a failed check."""
        try:
            yield
        finally:
            d = self.desktop
            if not self.idle():
                if self.app.overlay():  # a selection left open: end it
                    d.move(5, 5)
                    d.press(1)
                    d.release(1)
                    wait_for(lambda: not self.app.overlay(), "the overlay to go")
                for wid in self.app.windows():
                    if d.title(wid) == "Редактирование":
                        d.close_request(wid)
                if not self.idle():  # a menu
                    d.move(5, 5)
                    d.click(1)
                wait_for(self.idle, "only the tray icon on the screen")

    def menu_place(self):
        """Where the tray menu shows (its window's geometry), once it has closed again."""
        m = self.app.open_menu()["window"]
        self.desktop.move(10, 10)
        self.desktop.click(1)
        wait_for(self.idle, "the menu to close")
        return m

    def check_left_to_the_fill(self, m, how):
        """A program under the menu that draws nothing in its exposed part (slow_picture.py
        `how`) is done with soon: the server's fill is its picture there, on the overlay and in
        the editor."""
        d = self.desktop
        with self.subTest("a program that draws nothing in its exposed part", pings=how == "answers"), \
                self.recovering():
            picture = other_picture(m["width"] + 30, m["height"] + 60)
            other, _, g = start_other(d, (m["x"] - 60, m["y"] - 100), picture, how)
            try:
                window = np.s_[g["y"]:g["y"] + g["height"], g["x"]:g["x"] + g["width"]]
                self.wait_screen(lambda shot: (shot[window] == picture).all(), "the other program's picture")
                left, top = max(g["x"], m["x"]), max(g["y"], m["y"])
                right = min(g["x"] + g["width"], m["x"] + m["width"])
                bottom = min(g["y"] + g["height"], m["y"] + m["height"])
                covered = np.s_[top:bottom, left:right]
                menu = self.app.open_menu()
                self.assertEqual(self.select_from(menu), "left to the server's fill", self.app.output())
                self.wait_screen(lambda shot: magenta(shot[covered]).all(), "the window's fill on the overlay")
                fill = np.broadcast_to(np.array([255, 0, 255], np.uint8), (bottom - top, right - left, 3))
                self.finish((left, top), (right, bottom), fill)
            finally:
                other.terminate()
                other.wait()

    def test_a_wait_that_nothing_answers_ends_before_the_bound(self):
        if not self.all_waits:
            self.skipTest("the same waits as without the scale")
        d = self.desktop
        m = self.menu_place()
        for how in ("never", "answers"):
            self.check_left_to_the_fill(m, how)
        inside = np.s_[m["y"]:m["y"] + m["height"] - 1, m["x"]:m["x"] + m["width"] - 1]
        with self.subTest("a window manager asking for the root's exposures, as xfwm4 does"), self.recovering():
            d.ask_for_root_exposures()
            try:
                clear = d.screenshot()
                menu = self.app.open_menu()
                self.assertIn(self.select_from(menu), ("had nothing to wait for", "repainted"),
                              self.app.output())
                self.finish((m["x"], m["y"]), (m["x"] + m["width"] - 1, m["y"] + m["height"] - 1), clear[inside])
            finally:
                d.ask_for_root_exposures(False)
        with self.subTest("a window elsewhere repainting all the time"), self.recovering():
            # Under the menu, a program that draws its lines and letters is waited
            # for until it has been quiet a while: drawing elsewhere does not count.
            xcalc = d.start_program("xcalc", ["xcalc", "-geometry", "%dx%d+%d+%d" % (
                m["width"] + 30, m["height"] + 60, m["x"] - 60, m["y"] - 100)])
            repainter = d.start_program("repainter", [PYTHON, os.path.join(HERE, "repainter.py"),
                                                      "20", "20", "320", "240"])
            try:
                int(repainter.stdout.readline().split()[1])
                wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--classname",
                                        "^xcalc$"]).stdout, "xcalc's window")
                menu = self.app.open_menu()
                self.assertEqual(self.select_from(menu), "repainted", self.app.output())
                self.finish((m["x"], m["y"]), (m["x"], m["y"]))
            finally:
                for proc in (xcalc, repainter):
                    proc.terminate()
                    proc.wait()

    def test_a_press_made_while_the_screen_is_read_reaches_the_overlay(self):
        d = self.desktop
        m = self.menu_place()
        # A busy program under the menu holds the wait up for a while.
        picture = other_picture(m["width"] + 30, m["height"] + 60)
        other, _, g = start_other(d, (m["x"] - 60, m["y"] - 100), picture, 0.8)
        try:
            window = np.s_[g["y"]:g["y"] + g["height"], g["x"]:g["x"] + g["width"]]
            clear = self.wait_screen(lambda shot: (shot[window] == picture).all(), "the other program's picture")
            start, end = (120, 90), (333, 247)
            menu = self.app.open_menu()
            self.app.click_item(menu, "Выделить область")
            d.move(*start)
            d.press(1)
            self.assertIsNone(self.app.overlay(), "the overlay was there before the press: " + self.app.output())
            d.move(250, 200)
            self.app.wait_overlay()
            self.finish(start, end, clear[start[1]:end[1], start[0]:end[0]], pressed=True)
        finally:
            other.terminate()
            other.wait()


class CompositedRest(EditorPicture, unittest.TestCase):
    """With a compositor the grab at the release waits for the compositor's
    repaint of the place the overlay left; a window elsewhere that repaints all
    the time, and the compositor with it, does not hold it up."""

    def test_the_release_waits_for_the_compositor_not_for_a_window_elsewhere(self):
        d = self.desktop = self.enterContext(Desktop(compositor=True))
        self.app = d.start_app({"QT_LOGGING_RULES": "tarnpixel.uncovered.debug=true"})
        icon = self.app.wait_idle()
        repainter = d.start_program("repainter", [PYTHON, os.path.join(HERE, "repainter.py"),
                                                  "800", "40", "320", "240"])
        int(repainter.stdout.readline().split()[1])
        clear = self.wait_screen(lambda shot: (shot[400:700, 100:500] == d.expected_background()[400:700, 100:500])
                                 .all(), "the root picture")
        self.app.choose("Выделить область")
        self.app.wait_overlay()
        d.move(100, 400)
        d.press(1)
        d.move(300, 500)
        d.move(500, 700)
        d.release(1)
        editor = self.app.editor()
        self.check_picture(editor, clear[400:700, 100:500])
        waits = re.findall(r"^tarnpixel\.uncovered: place .*? (repainted|bound) after .*", self.app.output(),
                           re.M)
        self.assertEqual(waits, ["repainted"], self.app.output())
        d.close_request(editor)
        wait_for(lambda: self.app.windows() == [int(icon[0], 16)], "the editor to close")
        repainter.terminate()
        repainter.wait()


class MenuPlaceScaled(MenuPlace):
    """The menu's place in device pixels, twice its logical size. xcalc's left
    column of buttons reaches into it by a strip where they draw nothing."""
    app_env = {"QT_SCALE_FACTOR": "2"}
    delays = (0.1,)
    all_waits = False


if __name__ == "__main__":
    unittest.main()
