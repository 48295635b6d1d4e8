"""The editor on screen: opened by a selection through the tray, the picture
shown 1:1 in device pixels, strokes drawn with the mouse, the colour dialog,
closing and opening again where it was left.

python3 test_editor.py Plain | Scaled | Fractional | TwoMonitors
"""

import math
import os
import re
import unittest

import numpy as np

from desktop import HERE, PYTHON, Desktop, wait_for

RED = (255, 0, 0)
BLUE = (0, 0, 255)
WHITE = (255, 255, 255)
# The picture's place in the client area once the editor fits its content:
# the frame at 8, 32, its bevel and the picture's margin 7 more.
PICTURE_AT = (15, 39)
SWATCH_CENTRE = (93 + 11, 2 + 11)


class EditorCases:
    app_env = {}
    scale = 1
    screen = (1280, 800)
    monitors = None  # or (x, y, width, height, primary) each, as Desktop takes them
    origin = (0, 0)  # where on the screen the cases select and move things
    editor_at = (0, 0)  # the editor's outer corner at its first opening

    @property
    def step(self):
        # Logical positions reach device pixels only in steps of the scale:
        # 0 at 1, 1 at 1.5 and 2.
        return math.ceil(self.scale) - 1

    def setUp(self):
        d = self.desktop = self.enterContext(Desktop(width=self.screen[0], height=self.screen[1],
                                                     monitors=self.monitors))
        self.app = d.start_app(self.app_env)
        self.icon = self.app.wait_idle()
        if not self.monitors:  # hsetroot tiles several monitors in a way of its own
            wait_for(lambda: (d.screenshot()[:700] == d.expected_background()[:700]).all(),
                     "the background on the screen")

    def monitor_of(self, x, y):
        """(x, y, width, height) of the monitor holding the point."""
        for mx, my, mw, mh, _ in self.monitors or [(0, 0, self.desktop.width, self.desktop.height, True)]:
            if mx <= x < mx + mw and my <= y < my + mh:
                return mx, my, mw, mh
        raise AssertionError("%d,%d on no monitor" % (x, y))

    # ---- helpers ----------------------------------------------------------

    def editor(self):
        for wid in self.app.windows():
            if self.desktop.title(wid) == "Редактирование":
                return wid
        return None

    def frame_extents(self, wid):
        out = self.desktop.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).stdout
        return [int(v) for v in out.split("=")[1].split(",")]  # left, right, top, bottom

    def wm_let_go(self):
        """Waits until the window manager has taken in that none of the
        program's windows is mapped: until then it may still move the focus
        and close a menu opened meanwhile."""
        d = self.desktop
        ours = set(int(w) for w in d.run(["xdotool", "search", "--pid", str(self.app.pid)]).stdout.split())

        def managed():
            out = d.run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
            return {int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)} & ours
        wait_for(lambda: not managed(), "the window manager to let go of the program's windows")

    def capture(self, start, end, button=1):
        """Selects from start to end through the tray; returns the editor's
        client geometry once it shows. Points count from self.origin; what the
        screen showed is kept in self.before."""
        d = self.desktop
        start = (start[0] + self.origin[0], start[1] + self.origin[1])
        end = (end[0] + self.origin[0], end[1] + self.origin[1])
        self.before = d.screenshot()
        self.app.choose("Выделить область")
        self.app.wait_overlay()
        d.move(*start)
        d.press(button)
        d.move((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
        d.move(*end)
        d.release(button)
        self.wid = wait_for(self.editor, "the editor")
        return wait_for(lambda: (g := d.geometry(self.wid)) and g["viewable"] and g,
                        "the editor mapped")

    def device(self, v):
        """Logical pixels of the window to its device pixels, rounded as Qt
        places a control."""
        return math.floor(v * self.scale + 0.5)

    def picture_origin(self, g):
        return g["x"] + self.device(PICTURE_AT[0]), g["y"] + self.device(PICTURE_AT[1])

    def to_screen(self, g, p):
        ox, oy = self.picture_origin(g)
        return ox + p[0], oy + p[1]

    def wait_pixels(self, checks, what):
        """checks: function(screenshot) -> None when all is as expected, else
        a description. Polls screenshots until it passes."""
        last = dict(diff=None)

        def ok():
            shot = self.desktop.screenshot()
            last["diff"] = checks(shot)
            return [shot] if last["diff"] is None else None
        try:
            return wait_for(ok, what)[0]
        except TimeoutError:
            self.fail("%s: %s" % (what, last["diff"]))

    def colours_at(self, g, points, colour):
        """A check that the picture shows colour at every point."""
        def check(shot):
            for p in points:
                x, y = self.to_screen(g, p)
                if tuple(shot[y, x]) != colour:
                    return "picture %s shows %s, not %s" % (p, shot[y, x].tolist(), colour)
            return None
        return check

    def stroke(self, g, points, button=1, wait_for_edge=None):
        d = self.desktop
        d.move(*self.to_screen(g, points[0]))
        d.press(button)
        for p in points[1:]:
            d.move(*self.to_screen(g, p))
            if wait_for_edge and p == wait_for_edge[0]:
                # The pointer left the picture: the clipped line reaches the edge
                # before the way back starts, so no motion is merged away.
                self.wait_pixels(self.colours_at(g, [wait_for_edge[1]], RED), "the line at the edge")
        d.release(button)

    def active(self):
        out = self.desktop.run(["xdotool", "getactivewindow"]).stdout.strip()
        return int(out) if out else None

    def swatch(self, g):
        return g["x"] + self.device(SWATCH_CENTRE[0]), g["y"] + self.device(SWATCH_CENTRE[1])

    def choose_colour(self, g, typed, key="Return"):
        """Opens the colour dialog from the swatch, types a colour into its HTML
        field and leaves it with key; returns the dialog's X window."""
        d = self.desktop
        d.move(*self.swatch(g))
        d.click(1)
        wid = wait_for(lambda: next((w for w in self.app.windows() if d.title(w) == "Select Color"), None),
                       "the colour dialog")
        wait_for(lambda: (x := d.geometry(wid)) and x["viewable"], "the dialog mapped")
        wait_for(lambda: self.atspi("text", "HTML:", "focus") is not None, "focus in the HTML field")
        d.xdotool("key", "ctrl+a")
        d.xdotool("type", typed)
        d.xdotool("key", key)
        wait_for(lambda: not any(d.title(w) == "Select Color" for w in self.app.windows()),
                 "the dialog to close")
        return wid

    def line_width(self, g, row, column, colour):
        """How many rows of the picture's column show colour around row."""
        shot = self.desktop.screenshot()
        x, y = self.to_screen(g, (column, row))
        return int((shot[y - 8:y + 9, x] == colour).all(axis=1).sum())

    def atspi(self, role, name, what):
        r = self.desktop.run([PYTHON, os.path.join(HERE, "atspi_act.py"), str(self.app.pid),
                              role, name, what])
        return r.stdout.strip() if r.returncode == 0 else None

    # ---- cases ------------------------------------------------------------

    def test_opens_at_the_corner_fitted_with_the_picture_one_to_one(self):
        d = self.desktop
        start, end = (301, 251), (100, 100)  # from the lower right up to the upper left
        g = self.capture(start, end)
        w, h = 201, 151
        s = self.scale
        # Client area: whole logical pixels around the picture's device pixels.
        lw, lh = math.ceil(w / s), math.ceil(h / s)
        self.assertEqual((g["width"], g["height"]),
                         (math.floor(max(188, lw + 27) * s), math.floor((lh + 51) * s)))
        left, _, top, _ = self.frame_extents(self.wid)
        self.assertLessEqual(abs(g["x"] - left - self.editor_at[0]), self.step, (g, self.editor_at))
        self.assertLessEqual(abs(g["y"] - top - self.editor_at[1]), self.step, (g, self.editor_at))
        ox, oy = self.picture_origin(g)
        x0, y0 = 100 + self.origin[0], 100 + self.origin[1]
        want = self.before[y0:y0 + h, x0:x0 + w]
        self.wait_pixels(lambda shot: None if (shot[oy:oy + h, ox:ox + w] == want).all()
                         else "the picture differs from the screen it was taken from",
                         "the grabbed pixels 1:1 in the editor")

    def test_strokes_with_any_button_are_clipped_at_the_edge(self):
        d = self.desktop
        g = self.capture((100, 100), (301, 251))
        before = d.screenshot()
        # Left: a horizontal line of width 4.
        self.stroke(g, [(20, 30), (120, 30)], button=1)
        self.wait_pixels(self.colours_at(g, [(x, y) for x in range(20, 121, 10) for y in (29, 30, 31)],
                                         RED), "the left-button line")
        # Right: vertical.
        self.stroke(g, [(20, 60), (20, 120)], button=3)
        self.wait_pixels(self.colours_at(g, [(x, y) for y in range(60, 121, 10) for x in (19, 20, 21)],
                                         RED), "the right-button line")
        # Middle: out of the picture to the right and back in lower down.
        self.stroke(g, [(150, 90), (450, 90), (150, 140)], button=2,
                    wait_for_edge=((450, 90), (200, 90)))
        self.wait_pixels(self.colours_at(g, [(x, 90) for x in range(150, 201, 10)] + [(150, 140)], RED),
                         "the middle-button line up to the edge")

        def back_in(shot):
            # The way back from 450, 90 to 150, 140 crosses column 190 near row 135.
            x, _ = self.to_screen(g, (190, 0))
            _, y0 = self.to_screen(g, (0, 132))
            column = shot[y0:y0 + 6, x]
            return None if (column == RED).all(axis=1).any() else "no line back in at column 190"
        self.wait_pixels(back_in, "the line coming back into the picture")
        # A click draws nothing; a release outside the picture ends the stroke.
        d.move(*self.to_screen(g, (100, 130)))
        d.click(2)
        self.stroke(g, [(60, 145), (60, 400)], button=1)
        d.move(*self.to_screen(g, (100, 100)))
        shot = d.screenshot()
        for p in [(100, 130), (100, 100), (80, 100)]:
            x, y = self.to_screen(g, p)
            self.assertEqual(tuple(shot[y, x]), tuple(before[y, x]), "picture %s untouched" % (p,))
        # Nothing outside the picture changed: marks go into the picture only.
        ox, oy = self.picture_origin(g)
        window = np.s_[g["y"]:g["y"] + g["height"], g["x"]:g["x"] + g["width"]]
        outside = np.ones(shot.shape[:2], bool)
        outside[oy:oy + 151, ox:ox + 201] = False
        changed = (shot[window] != before[window]).any(axis=2) & outside[window]
        self.assertFalse(changed.any(), "pixels changed outside the picture: %d" % changed.sum())

    def test_colour_dialog_sets_the_pen_on_ok_only(self):
        d = self.desktop
        g = self.capture((100, 100), (301, 251))
        swatch = (g["x"] + self.device(SWATCH_CENTRE[0]), g["y"] + self.device(SWATCH_CENTRE[1]))
        self.wait_pixels(lambda shot: None if tuple(shot[swatch[1], swatch[0]]) == RED else "swatch not red",
                         "the red swatch")

        def dialog():
            return next((w for w in self.app.windows() if d.title(w) == "Select Color"), None)
        steps = [("#0000ff", "Return", "#000000", BLUE, 30),
                 ("#00ff00", "Escape", "#0000ff", BLUE, 60)]
        for typed, key, shown, pen, row in steps:
            with self.subTest(key=key):
                d.move(*swatch)
                d.click(1)
                wid = wait_for(dialog, "the colour dialog")
                dg = wait_for(lambda: (x := d.geometry(wid)) and x["viewable"] and x, "the dialog mapped")
                left, right, top, bottom = self.frame_extents(wid)
                outer = (dg["x"] - left, dg["y"] - top, dg["width"] + left + right, dg["height"] + top + bottom)
                mx, my, mw, mh = self.monitor_of(g["x"], g["y"])
                want = (mx + (mw - outer[2]) // 2, my + (mh - outer[3]) // 3)
                # Placed through logical pixels; at a fractional scale the frame's
                # size is rounded on the way too.
                slack = self.step if float(self.scale).is_integer() else 2 * self.step
                self.assertLessEqual(abs(outer[0] - want[0]), slack, (outer, want))
                self.assertLessEqual(abs(outer[1] - want[1]), slack, (outer, want))
                wait_for(lambda: self.atspi("text", "HTML:", "text") == shown, "the dialog's colour " + shown)
                wait_for(lambda: self.atspi("text", "HTML:", "focus") is not None, "focus in the HTML field")
                d.xdotool("key", "ctrl+a")
                d.xdotool("type", typed)
                d.xdotool("key", key)
                wait_for(lambda: dialog() is None, "the dialog to close")
                self.wait_pixels(lambda shot: None if tuple(shot[swatch[1], swatch[0]]) == pen
                                 else "swatch %s" % shot[swatch[1], swatch[0]].tolist(), "the swatch")
                # Back from the dialog the editor is not activated again: the pen keeps its colour.
                self.stroke(g, [(20, row), (120, row)])
                self.wait_pixels(self.colours_at(g, [(x, row) for x in range(20, 121, 20)], pen),
                                 "a line in the pen's colour")

    def test_pen_kept_after_another_program_or_the_menu_reset_after_the_about_box(self):
        d = self.desktop
        g = self.capture((100, 100), (301, 251))
        wait_for(lambda: self.active() == self.wid, "the editor active")
        self.choose_colour(g, "#0000ff")
        d.xdotool("key", "End")  # the track bar has the focus: width 10
        title_bar = (g["x"] + g["width"] // 3, g["y"] - self.frame_extents(self.wid)[2] // 2)

        def other_program():
            other = d._spawn("xlogo", ["xlogo", "-geometry", "200x200+700+300"])
            try:
                wid = wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--name",
                                              "^xlogo$"]).stdout.split(), "xlogo")[0]
                d.xdotool("windowactivate", "--sync", wid)
                wait_for(lambda: self.active() == int(wid), "xlogo active")
                d.move(*title_bar)
                d.click(1)
            finally:
                other.kill()

        def tray_menu():
            self.app.open_menu()
            d.xdotool("key", "Escape")
            d.move(*title_bar)
            d.click(1)

        def about_box():
            self.app.choose("О программе")
            wait_for(lambda: any(d.title(w) == "About" for w in self.app.windows()), "the About box")
            wait_for(lambda: d.title(self.active() or 0) == "About", "the About box active")
            d.xdotool("key", "Return")  # closes it; the editor comes back

        # (what, colour, width, swatch) of the pen afterwards
        cases = [("another program", other_program, BLUE, 10),
                 ("the tray menu", tray_menu, BLUE, 10),
                 ("the About box", about_box, RED, 4)]
        for row, (what, action, colour, width) in zip((30, 70, 110), cases):
            with self.subTest(what):
                action()
                wait_for(lambda: self.active() == self.wid, "the editor active again")
                self.wait_pixels(lambda shot: None if tuple(shot[self.swatch(g)[1], self.swatch(g)[0]]) == colour
                                 else "swatch %s" % shot[self.swatch(g)[1], self.swatch(g)[0]].tolist(),
                                 "the swatch")
                self.stroke(g, [(20, row), (180, row)])
                self.wait_pixels(self.colours_at(g, [(x, row) for x in range(20, 181, 40)], colour),
                                 "a line in the pen's colour")
                self.assertEqual(self.line_width(g, row, 100, colour), width)

    def test_closing_hides_it_and_the_next_capture_opens_where_it_was_left(self):
        d = self.desktop
        g = self.capture((100, 100), (301, 251))
        d.xdotool("windowmove", self.wid, self.origin[0] + 300, self.origin[1] + 200)
        moved = wait_for(lambda: (x := d.geometry(self.wid)) and x["x"] != g["x"] and x, "the editor moved")
        # The close box, at the right end of the title bar.
        left, right, top, _ = self.frame_extents(self.wid)
        d.move(moved["x"] + moved["width"] + right - 11, moved["y"] - top + 10)
        d.click(1)
        wait_for(lambda: self.app.windows() == [int(self.icon[0], 16)], "only the tray icon again")
        self.wm_let_go()
        menu = self.app.open_menu()
        items = {i["name"]: "sensitive" in i["states"] for i in menu["children"] if i["role"] == "menu item"}
        self.assertTrue(items["Выделить область"], "enabled again after the editor closed")
        d.xdotool("key", "Escape")
        wait_for(lambda: self.app.windows() == [int(self.icon[0], 16)], "the menu to close")
        g2 = self.capture((400, 300), (500, 360))
        self.assertLessEqual(abs(g2["x"] - moved["x"]), self.step, (g2, moved))
        self.assertLessEqual(abs(g2["y"] - moved["y"]), self.step, (g2, moved))
        self.assertEqual(g2["height"], math.floor((math.ceil(60 / self.scale) + 51) * self.scale))


class Plain(EditorCases, unittest.TestCase):
    pass


class Scaled(EditorCases, unittest.TestCase):
    """Logical pixels twice the device pixels: the picture still shows and takes
    marks at its own pixels."""
    app_env = {"QT_SCALE_FACTOR": "2"}
    scale = 2
    screen = (1920, 1200)  # room for the colour dialog at twice its size


class Fractional(EditorCases, unittest.TestCase):
    """Half a device pixel per logical one more: controls sit at rounded
    places, the picture still at its own pixels."""
    app_env = {"QT_SCALE_FACTOR": "1.5"}
    scale = 1.5


class TwoMonitors(EditorCases, unittest.TestCase):
    """The primary monitor on the right and lower than the left one: the
    overlay covers most of it, so the editor opens there, and the colour
    dialog with it."""
    monitors = [(0, 0, 1024, 900, False), (1024, 0, 1280, 800, True)]
    origin = (1024, 0)
    editor_at = (1024, 0)


if __name__ == "__main__":
    unittest.main()
