"""The program on GNOME (Wayland) as a user meets it, in one headless GNOME
session with two monitors of scale 1 and 2: "Выделить область" from the tray
freezes what GNOME shows (the Screenshot portal) and shows it darkened on each
monitor; the editor opens with exactly the pixels dragged over, on either
monitor and across both; a stroke, "Отправить", and the server has the JPEG of
the picture as drawn, the link is on the clipboard and the balloon shows. A
refusal in the portal's permission store is an error box and the program goes
on; the Activities overview is left first; the overlay's windows fit their
monitors also in a program that gives up on frame callbacks at once. GNOME's
first-use question: what is asked meanwhile comes to nothing, an answer in time
brings the overlay, no answer a box that says what to do, and "Выход"
meanwhile leaves no picture.

python3 test_gnome.py [Road | Question]: one session for the module.

Runs the build of the program that posts to TARNPIXEL_TEST_UPLOAD_URL, as the
session's user (the portal refuses programs of another user).
"""

import io
import os
import subprocess
import sys
import unittest

import numpy as np
from gi.repository import GLib
from PIL import Image

from desktop import PYTHON, TIMEOUT, wait_for
from gnome import HOST_APP, Gnome
from wayland import select_binary

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import free_port  # noqa: E402

EDITOR = "Редактирование"
BALLOON = ("Отправка на сервер", "Ссылка помещена в буфер обмена")
STORE = "org.freedesktop.impl.portal.PermissionStore"
TOP_BAR = 40  # rows of the primary monitor the shell's clock may change in


def loopback_binary():
    path = os.environ.get("TARNPIXEL_LOOPBACK_BINARY")
    if not path:
        path = os.path.join(HERE, "..", "..", "build", "loopback", "tarnpixel")
    return os.path.abspath(path)


def darkened(picture):
    """Black at opacity 100 of 255 over the picture, rounded."""
    return ((picture.astype(np.int32) * 155 * 2 + 255) // 510).astype(np.uint8)


def setUpModule():
    global session, app, port, store, temp_dir
    session = unittest.enterModuleContext(Gnome())
    session.start_notifications()
    port = free_port()
    store = os.path.join(session.tmp, "store")  # the server's own, made by it
    temp_dir = session.user_dir("t", 0o755)
    session.start_php(port, store)
    app = session.start_app({"TARNPIXEL_TEST_UPLOAD_URL": "http://127.0.0.1:%d/ppost.php" % port,
                             "TMPDIR": temp_dir}, path=loopback_binary(), as_user=True)
    app.wait_idle()


def permit(answer):
    """The permission store's answer for the program: "yes", "no", or None for
    none yet (the portal then asks)."""
    if answer is None:
        session.call(STORE, "/org/freedesktop/impl/portal/PermissionStore", STORE, "DeletePermission",
                     GLib.Variant("(sss)", ("screenshot", "screenshot", HOST_APP)))
    else:
        session.call(STORE, "/org/freedesktop/impl/portal/PermissionStore", STORE, "SetPermission",
                     GLib.Variant("(sbssas)", ("screenshot", True, "screenshot", HOST_APP, [answer])))


def permission():
    answer = session.call(STORE, "/org/freedesktop/impl/portal/PermissionStore", STORE, "Lookup",
                          GLib.Variant("(ss)", ("screenshot", "screenshot")))
    return answer[0].get(HOST_APP) if answer else None


def pictures_left():
    """Files in the user's folders that the portal's picture may have been left in."""
    found = []
    for root, dirs, files in os.walk(session.home):
        dirs[:] = [d for d in dirs if d not in (".cache", ".config", ".local")]
        found += [os.path.join(root, f) for f in files]
    return found


# What the program says when the portal's question goes unanswered: Debian's
# xdg-desktop-portal gives it up after 25 s and throws a later answer away.
UNANSWERED = ("The desktop asked whether programs may take screenshots, and no answer came within 25 s, after "
              "which the desktop takes none: close the question if it is still shown (its answer is not kept), "
              "then choose \"Выделить область\" again and answer \"Allow\" within 25 s.")
QUESTION_BOUND = 27


class GnomeCase(unittest.TestCase):
    """The module's session and program; each test starts from the tray alone, allowed to
    take screenshots."""

    def setUp(self):
        permit("yes")
        self.outputs = session.outputs()
        self.addCleanup(self.back_to_idle)

    def back_to_idle(self):
        """After a test that failed half-way too, so the next one starts idle: a
        click ends an overlay (the editor opens, empty), Alt+F4 the editor."""
        for _ in range(3):
            if not app.running() or not app.windows():
                return
            if any(w["title"] == EDITOR for w in app.windows()):
                self.close_editor()
            elif app.error_box():
                self.atspi_press("push button", "OK")
                wait_for(lambda: not app.error_box(), "the error box to close")
            else:
                session.move(10, 500)
                session.click(1)
                session.wait_windows(app.pid, lambda ws: [w["title"] for w in ws] == [EDITOR], "the editor")

    # ---- the screen ---------------------------------------------------------

    def shots(self):
        """Every monitor's picture, once the screen has settled (twice the same)."""
        def settled():
            now = {o["name"]: session.screenshot(o["name"]) for o in self.outputs}
            same = self.last is not None and all((now[n] == self.last[n]).all() for n in now)
            self.last = now
            return [now] if same else None
        self.last = None
        return wait_for(settled, "the screen to settle")[0]

    def stage(self, shots, x1, y1, x2, y2):
        """Stage pixels between the corners from per-monitor pictures (monitors side by side)."""
        x1, x2, y1, y2 = min(x1, x2), max(x1, x2), min(y1, y2), max(y1, y2)
        parts = []
        for o in self.outputs:
            left, right = max(x1, o["x"]), min(x2, o["x"] + o["width"])
            if left < right:
                parts.append(shots[o["name"]][y1 - o["y"]:y2 - o["y"], left - o["x"]:right - o["x"]])
        return np.concatenate(parts, axis=1)

    def unmasked(self, name):
        """Rows of the monitor compared exactly: all but the primary's top bar."""
        o = session.output(name)
        return slice(TOP_BAR if o["primary"] else 0, None)

    def wait_overlay(self, frozen, program=None):
        """Waits for a full-screen window of the program (the module's unless told) on
        each monitor and the frozen picture on it, darkened."""
        program = program or app
        places = sorted((o["x"], o["y"], o["width"], o["height"]) for o in self.outputs)
        seen = []

        def on_monitors(ws):
            seen[:] = ws
            return sorted((w["x"], w["y"], w["width"], w["height"]) for w in ws) == places
        try:
            session.wait_windows(program.pid, on_monitors, "the overlay's windows on the monitors")
        except TimeoutError as e:
            raise AssertionError("%s: the program's windows %s; it wrote %s" % (e, seen, program.output())) from None

        def differences():
            found = {}
            for o in self.outputs:
                rows = self.unmasked(o["name"])
                shot, want = session.screenshot(o["name"])[rows], darkened(frozen[o["name"]])[rows]
                ys, xs = np.nonzero((shot != want).any(axis=2))
                if len(ys):
                    found[o["name"]] = "%d pixels in %d,%d-%d,%d; %s shown for %s" % (
                        len(ys), xs.min(), ys.min(), xs.max(), ys.max(), shot[ys[0], xs[0]], want[ys[0], xs[0]])
            return found
        try:
            wait_for(lambda: not differences(), "the darkened frozen picture on every monitor")
        except TimeoutError as e:
            raise AssertionError("%s: %s" % (e, differences())) from None

    def select(self, x1, y1, x2, y2):
        """From the tray item, a drag from x1, y1 to x2, y2 (stage pixels); returns
        the editor window and the screen there as it was."""
        before = self.shots()
        app.choose("Выделить область")
        self.wait_overlay(before)
        session.move(x1, y1)
        session.press(1)
        session.move((x1 + x2) // 2, (y1 + y2) // 2)
        session.move(x2, y2)
        session.release(1)
        editor = session.wait_windows(app.pid, lambda ws: [w["title"] for w in ws] == [EDITOR], "the editor")[0]
        return editor, self.stage(before, x1, y1, x2, y2)

    def find_picture(self, editor, picture):
        """Where the editor shows `picture`, one picture pixel on one device pixel
        on a monitor of any scale: (output, x, y, 1) in the output's pixels.
        Looked for inside the editor only: the wallpaper repeats itself."""
        def look():
            windows = [w for w in app.windows() if w["title"] == EDITOR]
            if not windows or not windows[0]["output"]:
                return None
            e = windows[0]
            o = session.output(e["output"])
            shot = session.screenshot(o["name"])
            left, top = max(e["x"] - o["x"], 0), max(e["y"] - o["y"], 0)
            right = min(e["x"] - o["x"] + e["width"], o["width"])
            bottom = min(e["y"] - o["y"] + e["height"], o["height"])
            h, w = picture.shape[:2]
            for y in range(top, bottom - h + 1):
                row = shot[y, left:max(right - w + 1, left)]
                for x in np.nonzero((row == picture[0, 0]).all(axis=1))[0]:
                    x += left
                    if (shot[y:y + h, x:x + w] == picture).all():
                        return (o["name"], x, y, 1)
            return None
        return wait_for(look, "the grabbed picture in the editor, pixel for pixel")

    def close_editor(self, program=None):
        program = program or app
        session.key("Alt_L", True)
        session.key("F4")
        session.key("Alt_L", False)
        wait_for(lambda: not program.windows(), "the editor to close")

    def atspi_press(self, role, name):
        """Presses the showing control once the accessibility bus has it (a box just
        shown may not be there yet on a busy machine); whether it could."""
        def pressed():
            r = session.run([PYTHON, os.path.join(HERE, "atspi_act.py"), str(app.pid), role, name, "press"],
                            text=True)
            return r.returncode == 0
        try:
            return wait_for(pressed, "the %s %r" % (role, name), interval=0.3)
        except TimeoutError:
            return False

    def draw_stroke(self, at, size):
        """A left-button stroke across the middle of the picture; returns the
        picture as the editor then shows it."""
        name, px, py, scale = at
        o = session.output(name)
        w, h = size[0] * scale, size[1] * scale
        y = o["y"] + py + h // 2
        session.move(o["x"] + px + 10, y)
        session.press(1)
        for x in range(px + 20, px + w - 10, 30):
            session.move(o["x"] + x, y)
        session.move(o["x"] + px + w - 10, y)
        session.release(1)

        def stroked():
            shot = session.screenshot(name)[py:py + h, px:px + w]
            row = shot[h // 2, 14 * scale:w - 14 * scale].astype(int)
            red = (row[:, 0] > 230) & (row[:, 1] < 30) & (row[:, 2] < 30)
            return [shot[::scale, ::scale].copy()] if red.all() else None
        return wait_for(stroked, "the red stroke in the editor")[0]

    def reference_jpeg(self, pixels):
        """What the export writes for these pixels, by libjpeg's own cjpeg."""
        ppm = os.path.join(session.tmp, "drawn.ppm")
        Image.fromarray(pixels).save(ppm)
        return subprocess.run(["cjpeg", "-quality", "80", "-baseline", "-dct", "float", ppm],
                              capture_output=True, check=True, timeout=TIMEOUT).stdout

    def stored(self):
        return sorted(n for n in os.listdir(store) if n.endswith(".jpg")) if os.path.isdir(store) else []

    def wait_question(self, before):
        """Waits for the shell's question in the middle of the primary monitor,
        which showed `before` (per monitor) until then."""
        primary = next(o for o in self.outputs if o["primary"])
        h, w = before[primary["name"]].shape[:2]
        middle = (slice(h // 3, 2 * h // 3), slice(w // 3, 2 * w // 3))
        shown = []

        def up_and_still():
            # Drawn whole: the same twice, and not what was there before; its keys
            # go to it only then.
            now = session.screenshot(primary["name"])[middle]
            still = bool(shown) and (now == shown[-1]).all()
            shown.append(now)
            return still and (now != before[primary["name"]][middle]).any()
        wait_for(up_and_still, "the shell's question in the middle of the screen", interval=0.2)

    def allow(self):
        session.key("Tab")  # from "Deny" to "Allow"
        session.key("Return")

    def end_overlay(self, program=None):
        """A click on the overlay: the editor opens; closed again."""
        program = program or app
        session.move(10, 500)
        session.click(1)
        seen = []

        def editor_alone(ws):
            seen[:] = ws
            return [w["title"] for w in ws] == [EDITOR]
        try:
            session.wait_windows(program.pid, editor_alone, "the editor")
        except TimeoutError as e:
            raise AssertionError("%s: the program's windows %s, the pointer at %s; it wrote %s" % (
                e, seen, session.pointer(), program.output())) from None
        self.close_editor(program)


class Road(GnomeCase):
    def test_the_editor_shows_exactly_the_pixels_dragged_over_on_either_monitor(self):
        left, right = self.outputs
        self.assertEqual((left["scale"], right["scale"]), (1, 2))
        for what, area in (("scale 1", (300, 200, 620, 440)),
                           ("scale 2, from the lower right", (right["x"] + 601, 651, right["x"] + 200, 301)),
                           ("scale 1 after one of scale 2", (250, 300, 530, 520))):
            with self.subTest(what):
                x1, y1, x2, y2 = area
                editor, screen = self.select(*area)
                self.assertEqual(screen.shape[:2], (abs(y2 - y1), abs(x2 - x1)))
                self.find_picture(editor, screen)
                self.close_editor()

    def test_the_whole_road_across_both_monitors(self):
        left, right = self.outputs
        session.set_clipboard(b"what was there before")
        x1, y1, x2, y2 = right["x"] - 250, 330, right["x"] + 150, 630
        editor, grabbed = self.select(x1, y1, x2, y2)
        self.assertEqual(grabbed.shape[:2], (y2 - y1, x2 - x1))
        at = self.find_picture(editor, grabbed)
        drawn = self.draw_stroke(at, (x2 - x1, y2 - y1))
        self.assertTrue(self.atspi_press("push button", "Отправить"), "no button \"Отправить\"")
        wait_for(self.stored, "the picture on the server")
        wait_for(lambda: not app.windows(), "the editor to close")

        name = self.stored()[-1]
        with open(os.path.join(store, name), "rb") as f:
            jpeg = f.read()
        self.assertEqual(jpeg, self.reference_jpeg(drawn), "not the JPEG of the picture as drawn")
        link = ("http://127.0.0.1:%d/ppost.php?i=%s" % (port, name)).encode()
        for mime in ("text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"):
            self.assertEqual(session.clipboard(mime), link, mime)
        notes = wait_for(session.notifications, "the balloon")
        # GNOME shows a banner only for a notice of normal urgency or above.
        self.assertEqual((notes[-1]["summary"], notes[-1]["body"], notes[-1]["hints"].get("urgency")), (*BALLOON, 1))
        self.assertEqual(app.menu()[:2], [("Выделить область", True), ("Послать на сервер", True)])

    def test_the_overview_open_is_left_before_the_picture_is_taken(self):
        before = self.shots()
        session.key("Super_L")  # as a person opens it
        wait_for(lambda: session.overview()["visible"] and not session.overview()["animating"], "the overview")
        app.choose("Выделить область")
        # The desktop as it was, not the overview with our windows as thumbnails in it.
        self.wait_overlay(before)
        self.assertFalse(session.overview()["visible"])
        self.end_overlay()

    def test_the_overlay_fits_each_monitor_when_qt_gives_up_on_frame_callbacks_at_once(self):
        # Qt draws a window no more once the compositor has let a frame callback wait
        # 100 ms, until one comes; our own surface over the window keeps GNOME from
        # sending Qt's any. GNOME gives the window on the monitor of scale 2 its size
        # there only after the first frame, later than that on a busy machine, and the
        # window kept the first size, twice the monitor. A program that waits 1 ms is
        # that machine every time, or nearly: a few rounds.
        impatient = session.start_app({"QT_WAYLAND_FRAME_CALLBACK_TIMEOUT": "1", "TMPDIR": temp_dir},
                                       path=loopback_binary(), as_user=True)

        def leave():
            if impatient.running():
                impatient.choose("Выход")
                impatient.proc.wait(TIMEOUT)
        self.addCleanup(leave)
        impatient.wait_idle()
        for _ in range(4):
            before = self.shots()
            impatient.choose("Выделить область")
            self.wait_overlay(before, impatient)
            self.end_overlay(impatient)
        impatient.choose("Выход")
        self.assertEqual(impatient.proc.wait(TIMEOUT), 0)

    def test_a_refused_screenshot_is_an_error_box_and_the_program_goes_on(self):
        permit("no")
        app.choose("Выделить область")
        box = wait_for(app.error_box, "the error box")
        self.assertEqual(box, ["The desktop refused the screenshot."])
        self.assertTrue(self.atspi_press("push button", "OK"))
        wait_for(lambda: not app.windows(), "the error box to close")
        self.assertTrue(app.running())
        # Allowed again, the next selection comes up as ever.
        permit("yes")
        editor, screen = self.select(500, 500, 600, 560)
        self.find_picture(editor, screen)
        self.close_editor()


class Question(GnomeCase):
    """GNOME's question whether programs may take screenshots, up while the program
    waits for the picture."""

    def test_allowed_in_time_the_overlay_comes(self):
        # Answered at once: the portal drops an answer after 25 s, which a loaded
        # machine can spend on anything else the test would do meanwhile.
        permit(None)
        before = self.shots()
        app.choose("Выделить область")
        self.wait_question(before)
        self.allow()
        self.wait_overlay(before)
        self.assertIsNone(app.error_box())
        self.assertEqual(permission(), ["yes"])
        self.end_overlay()

    def test_a_question_left_unanswered_ends_in_a_box_that_says_what_to_do(self):
        permit(None)
        before = self.shots()
        app.choose("Выделить область")
        self.wait_question(before)
        # Meanwhile a request is refused at once, and a second choice dropped, never
        # carried out later ("Cannot change Visible in OnShow or OnHide." came of it).
        r = session.run([select_binary()], text=True)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", "tarnpixel-select: tarnpixel is taking a screenshot\n"))
        app.choose("Выделить область")
        box = wait_for(app.error_box, "the error box", timeout=QUESTION_BOUND + TIMEOUT)
        self.assertEqual(box, [UNANSWERED])
        app.menu()  # a round trip through the program's loop: a choice still queued has run
        boxes = [w for w in session.atspi(app.pid)["children"] if w["name"] == "tarnpixel" and "showing" in w["states"]]
        self.assertEqual(len(boxes), 1, "a second box")
        self.assertIsNone(permission(), "an answer was stored")
        self.assertTrue(self.atspi_press("push button", "OK"))
        wait_for(lambda: not app.windows(), "the error box to close")
        # The question stays up; an "Allow" now is not kept, as the box says.
        self.allow()
        primary = next(o["name"] for o in self.outputs if o["primary"])
        wait_for(lambda: (session.screenshot(primary)[TOP_BAR:] == before[primary][TOP_BAR:]).all(),
                 "the question to go")
        self.assertIsNone(permission())
        # Chosen again and allowed at once, the overlay comes.
        app.choose("Выделить область")
        self.wait_question(before)
        self.allow()
        self.wait_overlay(before)
        self.end_overlay()

    def test_leaving_while_gnome_asks_waits_for_the_answer_and_leaves_no_picture(self):
        permit(None)
        leaving = session.start_app({"TMPDIR": temp_dir}, path=loopback_binary(), as_user=True)
        leaving.wait_idle()
        before = self.shots()
        leaving.choose("Выделить область")
        self.wait_question(before)
        leaving.choose("Выход")
        # Gone from the tray at once; the process ends once the desktop has answered.
        wait_for(lambda: session.sni_item(leaving.pid) is None, "the tray icon to go")
        self.assertTrue(leaving.running(), "ended with the question still up")
        self.allow()
        self.assertEqual(leaving.proc.wait(TIMEOUT), 0, leaving.output())
        # The desktop wrote its picture, and the program removed it.
        self.assertEqual(pictures_left(), [])
        self.assertEqual(permission(), ["yes"])
        # The desktop's side of the portal is still there: the next selection comes up.
        editor, screen = self.select(700, 300, 800, 360)
        self.find_picture(editor, screen)
        self.close_editor()


if __name__ == "__main__":
    unittest.main()
