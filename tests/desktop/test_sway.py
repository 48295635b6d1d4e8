"""The whole road on a headless sway with two outputs, of scale 1 and 2: the
tray menu through the StatusNotifier host, "Выделить область", the darkened
frozen picture on both outputs, a drag, the editor showing exactly what the
outputs showed (grim), a stroke, "Отправить", the JPEG at the upload server,
the link on the Wayland clipboard, the balloon through the notification
service. Also a send from the tray with none of the program's windows
focused, tarnpixel-select refused while the overlay is up, outputs at
fractional scales (the overlay against the frozen picture, the cut as the rule
has it, the editor 1:1), a session without any way to take the screen's
picture, and a grim that is slow or hangs.

One session per class: python3 test_sway.py Road | Fractional | About | NoCapture | StalledGrab

Runs the build of the program that posts to TARNPIXEL_TEST_UPLOAD_URL.
"""

import io
import os
import shutil
import socket
import subprocess
import threading
import unittest

import numpy as np
from PIL import Image

from desktop import TIMEOUT, darkened, wait_for
from sway import Sway
from test_select import SELECT_TIMEOUT, select_binary
from test_send import BALLOON, EDITOR, PICTURE, ScriptedPeer, loopback_binary, ok
from wayland import TEXT_TYPES, expected_cut, free_port, reference_jpeg, select_binary

# Drags in layout coordinates (logical pixels); on the scale-2 output a half
# pixel is a device pixel of its own. (press, release)
AREAS = [
    ("on the output of scale 1", (300, 200), (541, 361)),
    ("on the output of scale 2", (2100.5, 200.5), (2301, 330.5)),
    ("across both outputs", (1800, 400), (2050.5, 561.5)),
]


def off_pointer(session, output, pixels):
    """The pixels of the output with the places where the pointer's picture
    may be (Sway.parking) blacked out."""
    o = session.output(output)
    out = pixels.astype(np.int16).copy()
    k = o["scale"]
    for px, py in session.parking():
        x, y = px - o["x"], py - o["y"]
        if 0 <= x < o["width"] and 0 <= y < o["height"]:
            # A cursor's picture lies within 32 pixels of its hot spot, whatever its shape.
            out[max(0, int((y - 32) * k)):int((y + 32) * k), max(0, int((x - 32) * k)):int((x + 32) * k)] = -1
    return out


def drawn_exactly(output):
    """Whether sway 1.7 can show a surface's pixels one to one on the output: where
    its layout size is cut (1366 / 1.25 = 1092.8), it draws every surface there
    stretched down the rows by a share of a pixel (up to 1/17 at 1366 × 768, 1.25)."""
    return all((output[p] / output["scale"]).is_integer() for p in ("pixel_width", "pixel_height"))


def shows(output, got, want):
    """Where got (what the output shows) is want, per pixel: exactly, or on an
    output sway draws stretched down the rows, between want's pixel and those
    above and below it (never a neighbour across: nothing squeezed or shifted;
    the first and last rows take in some of the black beyond the surface), and
    past the last column a full-screen surface covers (round(size × scale))."""
    if drawn_exactly(output):
        return (got == want).all(axis=2)
    got, want = got.astype(np.int16), want.astype(np.int16)
    up, down = np.roll(want, 1, axis=0), np.roll(want, -1, axis=0)
    up[0], down[-1] = 0, 0
    low, high = np.minimum(np.minimum(up, want), down), np.maximum(np.maximum(up, want), down)
    ok = ((got >= low - 1) & (got <= high + 1)).all(axis=2)
    ok[:, round(output["width"] * output["scale"]):] = True
    return ok


def differences(got, want, same=None):
    """Where two pictures differ, for a failure's message; same: the pixels that count
    as equal (exact equality if not given)."""
    ys, xs = np.nonzero(~same if same is not None else (got != want).any(axis=2))
    if not len(ys):
        return "none"
    y, x = ys[0], xs[0]
    return "%d pixels in x %d..%d, y %d..%d; at %d,%d %s, not %s" % (
        len(ys), xs.min(), xs.max(), ys.min(), ys.max(), x, y, got[y, x].tolist(), want[y, x].tolist())


def find(shot, block, box):
    """Top-left corner of the one place inside box (x, y, w, h) of shot where
    it shows block exactly, or None."""
    x0, y0, w, h = box
    bh, bw = block.shape[:2]
    area = shot[y0:y0 + h, x0:x0 + w]
    if h < bh or w < bw:
        return None
    ys, xs = np.nonzero((area[:h - bh + 1, :w - bw + 1] == block[0, 0]).all(axis=2))
    hits = [(x0 + x, y0 + y) for y, x in zip(ys, xs) if (area[y:y + bh, x:x + bw] == block).all()]
    return hits[0] if len(hits) == 1 else None


class SwayCase(unittest.TestCase):
    """One sway session for the class, one program in it."""

    session_args = {}

    @classmethod
    def app_environment(cls):
        return {}

    @classmethod
    def setUpClass(cls):
        cls.session = Sway(**cls.session_args)
        cls.session.__enter__()
        try:
            cls.session.start_notifications()
            cls.port = free_port()
            cls.tmpdir = cls.session.user_dir("t", 0o755)
            cls.temp_file = cls.tmpdir + "/tarnpixel.jpg"
            cls.store = os.path.join(cls.session.tmp, "store")
            cls.app = cls.session.start_app(
                dict(cls.app_environment(), TARNPIXEL_TEST_UPLOAD_URL="http://127.0.0.1:%d/ppost.php" % cls.port,
                     TMPDIR=cls.tmpdir), path=loopback_binary())
            cls.app.wait_idle()
        except BaseException:
            cls.session.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def editor(self):
        found = [w for w in self.app.windows() if w["title"] == EDITOR]
        return found[0] if found else None

    def select(self, press, release, while_up=lambda: None):
        """From the tray menu to the editor, calling while_up once the overlay
        shows; returns what the outputs showed before and the editor's window."""
        s = self.session
        s.park()
        shots = {o["name"]: s.screenshot(o["name"]) for o in s.outputs()}
        self.app.choose("Выделить область")
        self.wait_overlay(shots)
        while_up()
        s.move(*press)
        s.press(1)
        s.move((press[0] + release[0]) / 2, (press[1] + release[1]) / 2)
        s.move(*release)
        # As a person does: the selection's frame reaches the pointer, then the release.
        wait_for(lambda: self.frame_reaches(release, shots), "the selection at the pointer")
        s.release(1)
        editor = wait_for(lambda: not any(w["fullscreen"] for w in self.app.windows()) and self.editor(),
                          "the editor in place of the overlay")
        s.park()
        return shots, editor

    def wait_overlay(self, shots):
        """Waits for one full-screen window per output, placed by the compositor,
        showing what the outputs showed (shots) darkened once; the pointer's own
        picture aside."""
        s = self.session
        names = {o["name"] for o in s.outputs()}
        s.wait_windows(self.app.pid, lambda ws: {w["output"] for w in ws if w["fullscreen"]} == names,
                       "a full-screen overlay on each output")
        for name, shot in shots.items():
            o = s.output(name)
            want = off_pointer(s, name, darkened(shot))
            try:
                wait_for(lambda: shows(o, off_pointer(s, name, s.screenshot(name)), want).all(),
                         "the darkened picture on " + name)
            except TimeoutError as e:
                got = off_pointer(s, name, s.screenshot(name))
                raise TimeoutError("%s: %s" % (e, differences(got, want, shows(o, got, want)))) from None

    def frame_reaches(self, point, shots):
        """Whether the overlay shows the selection with its corner at point:
        lighter than the darkened picture just inside its right and bottom
        edges, the darkened picture just outside, 60 to 80 device pixels back
        from the corner, where the pointer's own picture does not lie."""
        s = self.session
        o = next(o for o in s.outputs() if o["x"] <= point[0] < o["x"] + o["width"])
        k = o["scale"]
        x, y = int(round((point[0] - o["x"]) * k)), int(round((point[1] - o["y"]) * k))
        same = shows(o, s.screenshot(o["name"]).astype(int), darkened(shots[o["name"]]))

        def changed(rows, cols):
            return not same[rows, cols].any()

        def kept(rows, cols):
            return same[rows, cols].all()
        along, inside, outside = slice(y - 80, y - 60), slice(x - 8, x - 4), slice(x + 4, x + 8)
        across, above, below = slice(x - 80, x - 60), slice(y - 8, y - 4), slice(y + 4, y + 8)
        return (changed(along, inside) and kept(along, outside)
                and changed(above, across) and kept(below, across))

    def shown(self, editor, picture, scale):
        """Where the editor shows the picture, taken at that scale, 1:1 on an
        output of that scale: (output, x, y), device pixels. The picture of a
        finer output is shown at its size in Qt's units, so on a coarser output
        the editor is moved to one of the picture's own scale first, one where
        sway can show pixels 1:1 (drawn_exactly)."""
        s = self.session
        if s.output(editor["output"])["scale"] != scale or not drawn_exactly(s.output(editor["output"])):
            there = next(o["name"] for o in s.outputs() if o["scale"] == scale and drawn_exactly(o))
            s.command("[con_id=%d] move container to output %s" % (editor["id"], there))
            editor = wait_for(lambda: [w for w in self.app.windows() if w["title"] == EDITOR
                                       and w["output"] == there], "the editor on " + there)[0]
        o = s.output(editor["output"])
        k = o["scale"]

        def look():
            # The editor may be shown at its last size first and then take the
            # picture's: where it is now.
            e = self.editor()
            if not e or e["output"] != o["name"]:
                return None
            box = (round((e["x"] - o["x"]) * k), round((e["y"] - o["y"]) * k),
                   round(e["width"] * k), round(e["height"] * k))
            return find(s.screenshot(o["name"]), picture, box)
        try:
            at = wait_for(look, "the picture shown 1:1 in the editor on " + o["name"])
        except TimeoutError:
            Image.fromarray(s.screenshot(o["name"])).save("/tmp/wlsway-fail-shot.png")
            Image.fromarray(picture).save("/tmp/wlsway-fail-pic.png")
            print(self.editor(), s.windows())
            raise
        return o, at[0], at[1]

    def stroke(self, place, size):
        """A stroke across the middle of the picture with the default pen;
        returns the picture as the editor then shows it."""
        s = self.session
        o, px, py = place
        w, h = size
        k = o["scale"]

        def layout(x, y):
            return o["x"] + x / k, o["y"] + y / k
        row = py + h // 2
        s.move(*layout(px + 10, row))
        s.press(1)
        for x in range(px + 20, px + w - 10, 15):
            s.move(*layout(x, row))
        s.move(*layout(px + w - 10, row))
        s.release(1)
        s.park()

        def drawn():
            shot = s.screenshot(o["name"])[py:py + h, px:px + w]
            line = shot[h // 2, 14:w - 14].astype(int)
            red = (line[:, 0] > 230) & (line[:, 1] < 30) & (line[:, 2] < 30)
            return [shot.copy()] if red.all() else None
        return wait_for(drawn, "the red stroke in the editor")[0]

    def select_command(self):
        """Runs tarnpixel-select in the session: (exit code, standard error)."""
        r = self.session.run([select_binary()], timeout=SELECT_TIMEOUT, text=True)
        return r.returncode, r.stderr

    def error_boxes(self):
        """How many error boxes of the program are shown."""
        tree = self.session.atspi(self.app.pid)
        return sum(w["name"] == "tarnpixel" and "showing" in w["states"] for w in tree["children"]) if tree else 0

    def close_leftovers(self):
        """Closes what a failed case left open (the editor, an error box), as
        their close boxes do, so the next case starts from the tray alone."""
        for w in self.app.windows():
            self.session.command("[con_id=%d] kill" % w["id"])
        wait_for(lambda: not self.app.windows(), "the program's windows to close")

    def wait_editor_closed(self):
        try:
            wait_for(lambda: not self.app.windows(), "the editor to close")
        except TimeoutError as e:
            raise TimeoutError("%s\nwindows: %s\nerror box: %s\noutput:\n%s" % (
                e, self.app.windows(), self.app.error_box(), self.app.output())) from None


class Road(SwayCase):
    def start_php(self):
        proc = self.session.start_php(self.port, self.store)
        self.addCleanup(lambda: (proc.terminate(), proc.wait(TIMEOUT)))

    def stored(self):
        if not os.path.isdir(self.store):
            return []
        return sorted(n for n in os.listdir(self.store) if n.endswith(".jpg"))

    def test_the_whole_road(self):
        s = self.session
        self.start_php()
        for what, press, release in AREAS:
            self.close_leftovers()
            with self.subTest(what):
                before = len(s.notifications())
                s.set_clipboard(b"what was there before")
                shots, editor = self.select(press, release)
                picture, scale = expected_cut(s, shots, press, release)
                drawn = self.stroke(self.shown(editor, picture, scale), picture.shape[1::-1])
                before_send = set(self.stored())
                self.app.click_control("push button", "Отправить")
                new = wait_for(lambda: set(self.stored()) - before_send, "the picture on the server")
                self.wait_editor_closed()
                self.assertFalse(os.path.exists(self.temp_file), "the temporary file stays")

                self.assertEqual(len(new), 1, new)
                name = new.pop()
                with open(os.path.join(self.store, name), "rb") as f:
                    self.assertEqual(f.read(), reference_jpeg(s.tmp, drawn), "not the JPEG of the picture as drawn")
                link = ("http://127.0.0.1:%d/ppost.php?i=%s" % (self.port, name)).encode()
                wait_for(lambda: s.clipboard() == link, "the link on the clipboard")
                self.assertEqual(sorted(s.clipboard_types()), sorted(TEXT_TYPES))
                for mime in TEXT_TYPES:
                    self.assertEqual(s.clipboard(mime), link, mime)
                notes = wait_for(lambda: s.notifications()[before:], "the balloon")
                # At normal urgency: GNOME shows no banner for a low one.
                self.assertEqual([(n["summary"], n["body"], n["icon"], n["timeout"], n["hints"].get("urgency"))
                                  for n in notes], [(*BALLOON, "", 3000, 1)])
                self.assertIsNone(self.app.error_box())

    def test_requests_while_the_overlay_is_up_are_refused_and_leave_its_picture_as_it_is(self):
        s = self.session
        self.close_leftovers()
        press, release = (1800, 300), (2050.5, 461.5)  # across both outputs

        def requests():
            fullscreen = sorted(w["id"] for w in self.app.windows() if w["fullscreen"])
            answers = [None] * 10
            calls = [threading.Thread(target=lambda i=i: answers.__setitem__(i, self.select_command()))
                     for i in range(len(answers))]
            for call in calls:
                call.start()
            for call in calls:
                call.join()
            self.assertEqual(answers, [(1, "tarnpixel-select: tarnpixel is already selecting an area\n")]
                             * len(answers))
            self.assertEqual(sorted(w["id"] for w in self.app.windows() if w["fullscreen"]), fullscreen)
        shots, editor = self.select(press, release, while_up=requests)
        # What the outputs showed before the overlay: not darkened once more.
        self.shown(editor, *expected_cut(s, shots, press, release))

    def test_a_send_from_the_tray_reaches_the_clipboard_with_none_of_our_windows_focused(self):
        # Bytes above 127 that are not UTF-8, a line end, a zero byte: nothing may
        # re-encode them, and the text ends at the zero byte as on X11.
        s = self.session
        cases = [("UTF-8", "http://пример.рф/снимок".encode(), "http://пример.рф/снимок".encode()),
                 ("not UTF-8, CR LF", b"http://127.0.0.1/caf\xe9-\xff\x80.jpg\r\n",
                  b"http://127.0.0.1/caf\xe9-\xff\x80.jpg\r\n"),
                 ("a zero byte", b"up to\x00here", b"up to"),
                 ("empty", b"", b"")]
        peer = ScriptedPeer(self.port, ok(b""))
        self.addCleanup(peer.close)
        self.addCleanup(peer.sock.shutdown, socket.SHUT_RDWR)
        if not dict(self.app.menu())["Послать на сервер"]:
            # Enabled by the editor's first send.
            press, release = (400, 300), (500, 380)
            shots, editor = self.select(press, release)
            self.shown(editor, *expected_cut(s, shots, press, release))
            self.app.click_control("push button", "Отправить")
            self.wait_editor_closed()
        for what, answer, pasted in cases:
            self.close_leftovers()
            with self.subTest(what):
                s.set_clipboard(b"before")
                shutil.copy(PICTURE, self.temp_file)
                peer.reply = ok(answer)
                self.assertEqual(self.app.windows(), [], "a window of ours is up")
                self.app.choose("Послать на сервер")
                wait_for(lambda: not os.path.exists(self.temp_file), "the file to go")
                wait_for(lambda: s.clipboard() != b"before", "the answer on the clipboard")
                self.assertEqual(sorted(s.clipboard_types()), sorted(TEXT_TYPES))
                for mime in TEXT_TYPES:
                    self.assertEqual(s.clipboard(mime), pasted, mime)
                self.assertIsNone(self.app.error_box())
        with open(PICTURE, "rb") as f:
            self.assertEqual(peer.requests[-1][1].count(f.read()), 1, "the file went up as it is")


class Fractional(SwayCase):
    """Outputs at 1, at 1.25 with a layout size sway cuts (1366 × 768: 1092.8 × 614.4
    units), and at 1.25 with a whole one (1280 × 800: 1024 × 640) side by side. Qt
    6.4 takes 2 for every scale between 1 and 2, draws at it and sway shrinks that."""

    session_args = dict(bar=False, outputs=(("HEADLESS-1", (1920, 1080), (0, 0), 1),
                                            ("HEADLESS-2", (1366, 768), (1920, 0), 1.25),
                                            ("HEADLESS-3", (1280, 800), (3012, 0), 1.25)))

    def test_the_overlay_shows_the_frozen_picture_and_a_cut_has_the_outputs_pixels(self):
        # Each drag: the overlay against the frozen picture on every output (select),
        # then the editor showing the cut 1:1 on an output of its scale as the rule
        # has it (expected_cut): inside an output its own pixels, across outputs at
        # the larger scale, the smaller one's pixels repeated nearest.
        # Points at 1.25 lie on whole pixels (steps of 0.8 units).
        s = self.session
        for what, press, release in [
                ("inside the output at 1.25 whose layout size is cut", (2000, 100), (2240, 300)),
                ("up to its far corner", (2850.4, 450.4), (3011.2, 613.6)),
                ("inside the output at 1 beside it", (1500, 500), (1740, 680)),
                ("across 1 and 1.25", (1800, 200), (2100, 360)),
                ("inside the output at 1.25 with a whole layout size", (3100, 100), (3300, 260)),
                ("across both outputs at 1.25", (2900, 300), (3200, 452))]:
            self.close_leftovers()
            with self.subTest(what):
                shots, editor = self.select(press, release)
                self.shown(editor, *expected_cut(s, shots, s.landing(*press), s.landing(*release)))
        # Wayland has no window-wide opacity, and nothing asks for it.
        self.assertNotIn("does not support setting window opacity", self.app.output())

    def test_an_editor_larger_than_its_output_fits_it_and_the_picture_scrolls_at_1_1(self):
        # A whole output: the editor would be its size and 27 × 51 pixels more.
        s = self.session
        for name, press, release in [("HEADLESS-1", (0, 0), (1919, 1079)),
                                     ("HEADLESS-3", (3012, 0), (4035.2, 639.2))]:
            self.close_leftovers()
            with self.subTest(name):
                s.command("focus output " + name)  # sway opens the editor there
                shots, editor = self.select(press, release)
                picture = expected_cut(s, shots, s.landing(*press), s.landing(*release))[0]
                self.fits_and_scrolls(s.output(name), picture)
        self.close_leftovers()

    def fits_and_scrolls(self, o, picture):
        """The editor inside output o with its button, the picture's corners 1:1
        before and after the wheel scrolls it down."""
        s = self.session
        k = o["scale"]

        def inside(x, y):
            return o["x"] <= x < o["x"] + o["width"] and o["y"] <= y < o["y"] + o["height"]

        def placed():
            e = self.editor()
            return e if e and inside(e["x"], e["y"]) and inside(e["x"] + e["width"] - 1, e["y"] + e["height"] - 1) \
                else None
        editor = wait_for(placed, "the editor inside its output")
        button = wait_for(lambda: self.app.control("push button", "Отправить"), "the button")
        self.assertTrue(inside(*button), "\"Отправить\" at %s, off the output %s" % (button, o))
        box = (round((editor["x"] - o["x"]) * k), round((editor["y"] - o["y"]) * k),
               round(editor["width"] * k), round(editor["height"] * k))

        def corner(rows, cols):
            """A corner of the picture with the frame's white beside it: found once only."""
            out = np.full((203, 303, 3), 255, np.uint8)
            r, c = (slice(3, None) if rows.start is None else slice(0, 200),
                    slice(3, None) if cols.start is None else slice(0, 300))
            out[r, c] = picture[rows, cols]
            return out
        away = next((p["x"] + 300, 300) for p in s.outputs() if p["name"] != o["name"])
        s.move(*away)  # the pointer's picture away from the editor
        wait_for(lambda: find(s.screenshot(o["name"]), corner(slice(None, 200), slice(None, 300)), box),
                 "the picture's top-left corner 1:1")
        # Scrolled to its foot with the wheel over it.
        s.move(editor["x"] + editor["width"] / 2, editor["y"] + editor["height"] / 2)
        for _ in range(40):
            s.click(5)
        s.move(*away)
        wait_for(lambda: find(s.screenshot(o["name"]), corner(slice(-200, None), slice(None, 300)), box),
                 "the picture's bottom-left corner 1:1")


class About(SwayCase):
    """The About box chosen again from the tray while another output has the focus.
    The program asks sway to bring it to the front (xdg-activation, with a token of
    its own: the tray host gives none); sway's default marks the window urgent, and
    with focus_on_window_activation focus, as here, it gives it the focus."""

    session_args = dict(bar=False, config=["focus_on_window_activation focus"])

    def test_chosen_again_it_comes_to_the_front(self):
        s = self.session

        def focused_about():
            return next((w for w in self.app.windows() if w["title"] == "About" and w["focused"]), None)
        self.app.choose("О программе")
        about = wait_for(focused_about, "the About box with the focus")
        # The focus goes to an empty workspace on the other output, as a click there
        # gives it; the tray host's menu gives us no token.
        other = next(o["name"] for o in s.outputs() if o["name"] != about["output"])
        s.command("focus output " + other)
        wait_for(lambda: not any(w["focused"] for w in self.app.windows()), "the focus away from the About box")
        self.app.choose("О программе")
        wait_for(focused_about, "the About box at the front again")
        self.assertEqual([w["title"] for w in self.app.windows()], ["About"], "a second About box")


class NoCapture(SwayCase):
    """grim is not on the program's PATH and the bus starts no portal."""

    session_args = dict(activation=False, bar=False)

    @classmethod
    def app_environment(cls):
        return dict(PATH=cls.session.user_dir("bare-bin", 0o755))

    def test_select_area_gives_the_error_box_and_never_a_black_picture(self):
        for attempt in ("first", "again after OK"):
            with self.subTest(attempt):
                self.app.choose("Выделить область")
                box = wait_for(self.app.error_box, "the error box")
                self.assertEqual(len(box), 1, box)
                self.assertTrue(box[0].startswith("The screen could not be taken: "), box)
                self.assertFalse([w for w in self.app.windows() if w["fullscreen"]], "an overlay came up")
                # Refused while the box is up: greyed, and chosen all the same (as a
                # host may let it be) it stacks no second box; so is the selector.
                self.assertEqual(dict(self.app.menu())["Выделить область"], False)
                self.app.choose("Выделить область")
                self.assertEqual(self.select_command(), (1, "tarnpixel-select: tarnpixel shows an error box\n"))
                self.app.menu()  # through the program's loop after the choice
                self.assertEqual(self.error_boxes(), 1)
                self.app.click_control("push button", "OK")
                wait_for(lambda: not self.app.windows(), "the error box to close")
                self.assertEqual(dict(self.app.menu())["Выделить область"], True)
        self.assertTrue(self.app.running(), self.app.output())

    def test_a_selection_asked_for_by_tarnpixel_select_fails_with_the_reason(self):
        code, err = self.select_command()
        self.assertEqual(code, 1, err)
        said = "tarnpixel-select: tarnpixel could not start the selection: "
        self.assertTrue(err.startswith(said + "The screen could not be taken: "), err)
        box = wait_for(self.app.error_box, "the error box")
        message = err[len(said):].rstrip("\n")
        self.assertEqual(box, [message + ("." if message[-1] > "." else "")])
        self.app.click_control("push button", "OK")
        wait_for(lambda: not self.app.windows(), "the error box to close")


# A stand-in for grim first on the program's PATH: it notes each run's output, waits
# while the file "hold" lies beside it, never answers while "hang" does, and is grim
# otherwise.
FAKE_GRIM = """#!/bin/sh
here=$(dirname "$0")
echo "$4" >> "$here/runs"
while [ -e "$here/hold" ]; do sleep 0.05; done
[ -e "$here/hang" ] && exec sleep 3600
exec %s "$@"
"""


class StalledGrab(SwayCase):
    """grim holds its picture back: meanwhile the program answers, refusing a
    request at once and dropping a menu choice for good."""

    session_args = dict(bar=False)

    @classmethod
    def app_environment(cls):
        cls.grim_dir = cls.session.user_dir("grim-bin", 0o755)
        cls.session.user_file("grim-bin/grim", FAKE_GRIM % shutil.which("grim"), mode=0o755)
        return dict(PATH=cls.grim_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))

    def setUp(self):
        self.close_leftovers()
        for name in ("runs", "hold", "hang"):
            self.addCleanup(self.remove, name)

    def remove(self, name):
        try:
            os.unlink(os.path.join(self.grim_dir, name))
        except FileNotFoundError:
            pass

    def make(self, name):
        open(os.path.join(self.grim_dir, name), "w").close()

    def runs(self):
        try:
            with open(os.path.join(self.grim_dir, "runs")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def meanwhile(self):
        """While grim holds back, for every output at once: tarnpixel-select is refused
        at once with the reason, "Выделить область" and "О программе" chosen again
        are dropped."""
        names = sorted(o["name"] for o in self.session.outputs())
        wait_for(lambda: sorted(self.runs()) == names, "grim started for every output at once")
        r = self.session.run([select_binary()], text=True)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", "tarnpixel-select: tarnpixel is taking a screenshot\n"))
        self.app.choose("Выделить область")
        self.app.choose("О программе")

    def nothing_came_of_it(self):
        """What was chosen during the grab was never carried out: no further grab, no
        About box. Asking the menu is a round trip through the program's loop,
        after which a choice it had queued would have run."""
        self.app.menu()
        self.assertEqual(sorted(self.runs()), sorted(o["name"] for o in self.session.outputs()))
        self.assertNotIn("About", [w["title"] for w in self.app.windows()])

    def test_a_request_and_a_choice_during_the_grab_come_to_nothing(self):
        s = self.session
        s.park()
        shots = {o["name"]: s.screenshot(o["name"]) for o in s.outputs()}
        self.make("hold")
        self.app.choose("Выделить область")
        self.meanwhile()
        self.remove("hold")
        # The picture of before, darkened once: not re-taken with the overlay on it.
        self.wait_overlay(shots)
        self.nothing_came_of_it()
        self.assertIsNone(self.app.error_box())

    def test_a_grab_that_hangs_ends_in_one_error_box_after_one_bound(self):
        self.make("hang")
        self.app.choose("Выделить область")
        self.meanwhile()
        box = wait_for(self.app.error_box, "the error box")
        names = [o["name"] for o in self.session.outputs()]
        want = ["The screen could not be taken: grim gave no picture of the outputs %s within 10 s." % ", ".join(n)
                for n in (names, names[::-1])]
        self.assertIn(box, [[w] for w in want])
        self.app.click_control("push button", "OK")
        wait_for(lambda: not self.app.windows(), "the error box to close")
        self.nothing_came_of_it()
        self.assertIsNone(self.app.error_box())
        self.assertTrue(self.app.running(), self.app.output())


if __name__ == "__main__":
    unittest.main()
