"""The whole road of one screenshot on a real desktop: tray, selection,
editor, stroke, "Отправить", the upload server, clipboard, balloon; failures
and a retry; answers with odd bytes; clicks made while the upload blocks.

Runs the build of the program that posts to TARNPIXEL_TEST_UPLOAD_URL.
"""

import io
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

import numpy as np
from PIL import Image

from desktop import TIMEOUT, Desktop, wait_for, walk
from test_editor import SWATCH_CENTRE

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import accepts, free_port  # noqa: E402
SERVER_DIR = os.path.join(HERE, "..", "..", "server")
PICTURE = os.path.join(HERE, "..", "upload", "data", "picture.jpg")
EDITOR = "Редактирование"
BALLOON = ("Отправка на сервер", "Ссылка помещена в буфер обмена")
COLOUR_DIALOG = "Select Color"


def loopback_binary():
    path = os.environ.get("TARNPIXEL_LOOPBACK_BINARY")
    if not path:
        path = os.path.join(HERE, "..", "..", "build", "loopback", "tarnpixel")
    return os.path.abspath(path)






class ScriptedPeer:
    """Answers every request on 127.0.0.1:port with `reply` (bytes, or a function
    of the request's number from 0 that gives them), then closes; keeps the
    requests. hold() keeps the answers back until let_go()."""

    def __init__(self, port, reply):
        self.reply = reply
        self.requests = []
        self.answering = threading.Event()
        self.answering.set()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(4)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(TIMEOUT)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    head, _, body = data.partition(b"\r\n\r\n")
                    length = int([l.split(b":")[1] for l in head.split(b"\r\n")
                                  if l.lower().startswith(b"content-length:")][0])
                    while len(body) < length:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        body += chunk
                    self.requests.append((head, body))
                    self.answering.wait(TIMEOUT)
                    reply = self.reply(len(self.requests) - 1) if callable(self.reply) else self.reply
                    conn.sendall(reply)
                except (OSError, IndexError, ValueError):
                    pass

    def hold(self):
        self.answering.clear()

    def let_go(self):
        self.answering.set()

    def close(self):
        self.let_go()
        # A plain close leaves the thread in accept() on a socket that still listens:
        # it would answer the next request and keep the port from the next server.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(TIMEOUT)
        assert not self.thread.is_alive(), "the scripted peer still serves"


def close_menu(app, menu):
    """Closes a menu that App.open_menu returned, as a person does, with Escape."""
    d = app.desktop
    g = menu["window"]
    d.xdotool("key", "Escape")
    wait_for(lambda: g["x"] not in [d.geometry(w)["x"] for w in app.windows()
                                    if d.geometry(w) and d.geometry(w)["override_redirect"]],
             "the menu to close")


def box(g):
    """x, y, width, height of a window as geometry() or watch_windows_made() give it."""
    return g["x"], g["y"], g["width"], g["height"]


def ok(body):
    return b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body


class Road(unittest.TestCase):
    def setUp(self):
        d = self.desktop = self.enterContext(Desktop())
        self.port = free_port()
        self.tmpdir = os.path.join(d.tmp, "t")
        os.mkdir(self.tmpdir)
        self.temp_file = self.tmpdir + "//tarnpixel.jpg"
        self.store = os.path.join(d.tmp, "store")
        self.app = d.start_app({"TARNPIXEL_TEST_UPLOAD_URL": "http://127.0.0.1:%d/ppost.php" % self.port,
                                "TMPDIR": self.tmpdir}, path=loopback_binary())
        self.icon = self.app.wait_idle()

    # ---- servers ----------------------------------------------------------

    def start_php(self):
        proc = self.desktop._spawn("php", ["php", "-S", "127.0.0.1:%d" % self.port, "-t", SERVER_DIR],
                                   env=dict(self.desktop.env, TARNPIXEL_UPLOAD_STORE=self.store))
        wait_for(lambda: accepts(self.port) or proc.poll() is not None, "php -S")
        self.assertIsNone(proc.poll(), self.desktop._log("php"))
        return proc

    def stop_php(self, proc):
        proc.terminate()
        proc.wait(TIMEOUT)

    def scripted(self, reply):
        peer = ScriptedPeer(self.port, reply)
        self.addCleanup(peer.close)
        return peer

    def stored(self):
        if not os.path.isdir(self.store):
            return []
        return sorted(n for n in os.listdir(self.store) if n.endswith(".jpg"))

    # ---- the desktop --------------------------------------------------------

    def window_titled(self, title):
        for wid in self.app.windows():
            if wid != int(self.icon[0], 16) and self.desktop.title(wid) == title:
                return wid
        return None

    def clipboard(self, target="UTF8_STRING"):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.desktop.env,
                           capture_output=True, timeout=TIMEOUT)
        return r.stdout if r.returncode == 0 else None

    def set_clipboard(self, data):
        # xclip stays to serve the selection until someone else takes it.
        p = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-quiet"], env=self.desktop.env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        p.stdin.write(data)
        p.stdin.close()
        self.addCleanup(lambda: (p.kill(), p.wait()))
        wait_for(lambda: self.clipboard() == data, "our text on the clipboard")

    def balloons(self):
        """Texts of the program's balloon windows on the screen now."""
        d = self.desktop
        shown = []
        for wid in d.windows_of(self.app.pid):
            if "_NET_WM_WINDOW_TYPE_TOOLTIP" in d.window_types(wid) or "TOOLTIP" in d.window_types(wid):
                shown.append(wid)
        if not shown:
            return []
        tree = d.atspi(self.app.pid) or dict(children=[])
        return [n["name"] for n in walk(tree) if n["role"] == "label" and "showing" in n["states"]]

    def balloon_window(self):
        """Geometry of the balloon on the screen now, or None."""
        d = self.desktop
        for wid in d.windows_of(self.app.pid):
            if "_NET_WM_WINDOW_TYPE_TOOLTIP" in d.window_types(wid) and self.balloons():
                return d.geometry(wid)
        return None

    def error_box(self):
        """(text of the labels, OK button) of the shown error box, or None."""
        tree = self.desktop.atspi(self.app.pid)
        if not tree:
            return None
        for w in tree["children"]:
            if w["name"] == "tarnpixel" and "showing" in w["states"]:
                labels = [n["name"] for n in walk(w) if n["role"] == "label" and n["name"]]
                if labels:
                    return labels
        return None

    def close_error_box(self):
        d = self.desktop
        box = wait_for(lambda: self.window_titled("tarnpixel"), "the error box window")
        wait_for(lambda: d.run(["xdotool", "getactivewindow"]).stdout.strip() == str(box),
                 "the error box to have the focus")
        d.xdotool("key", "Return")
        wait_for(lambda: self.window_titled("tarnpixel") is None, "the error box to close")

    def menu_states(self):
        """Which tray menu items are enabled, from how they are drawn: the
        text of a disabled item is grey, never near black."""
        d = self.desktop
        menu = self.app.open_menu()
        g = menu["window"]
        mx, my, mw, mh = menu["extents"]

        def states():
            shot = d.screenshot()
            found = {}
            for item in menu["children"]:
                x, y, w, h = item["extents"]
                top = g["y"] + (y - my) * g["height"] // mh
                bottom = g["y"] + (y - my + h) * g["height"] // mh
                row = shot[top:bottom, g["x"]:g["x"] + g["width"]].astype(int).sum(axis=2)
                if row.min() > 500:
                    return None  # not drawn yet
                found[item["name"]] = row.min() < 200
            return found
        # Drawn once every row shows text of one kind or the other.
        found = wait_for(states, "the menu drawn")
        close_menu(self.app, menu)
        return found

    def input_handled(self):
        """Returns once the program has handled all input made so far: it takes
        input in order, and opens the tray menu for a right click only after
        everything before it. The colour dialog, being modal, keeps the menu
        shut: returns its window then, else None."""
        before = len(self.app.menus())
        self.app.right_click_icon()
        dialog = wait_for(lambda: self.window_titled(COLOUR_DIALOG) or (self.app.menus()[before:] and "menu"),
                          "the tray menu")
        if dialog != "menu":
            return dialog
        close_menu(self.app, self.app.wait_menu(before))
        return None

    def select(self, x1, y1, x2, y2):
        """Drags over the screen from the tray item; returns the editor window
        and the screen area it grabbed."""
        d = self.desktop
        area = d.screenshot()[y1:y2, x1:x2].copy()
        self.app.choose("Выделить область")

        self.app.wait_overlay()
        d.move(x1, y1)
        d.press(1)
        d.move((x1 + x2) // 2, (y1 + y2) // 2)
        d.move(x2, y2)
        d.release(1)
        editor = wait_for(lambda: self.window_titled(EDITOR), "the editor")
        return editor, area

    def find_picture(self, editor, picture):
        """Where the editor shows `picture` on the screen: (x, y)."""
        d = self.desktop
        h, w = picture.shape[:2]

        def look():
            g = d.geometry(editor)
            shot = d.screenshot().astype(np.int16)
            want = picture.astype(np.int16)
            for y in range(g["y"], g["y"] + g["height"] - h + 1):
                row = shot[y, g["x"]:g["x"] + g["width"]]
                for x in np.nonzero((row == want[0, 0]).all(axis=1))[0]:
                    x += g["x"]
                    if (shot[y:y + h, x:x + w] == want).all():
                        return (x, y)
            return None
        return wait_for(look, "the grabbed picture in the editor")

    def send_button(self):
        tree = wait_for(lambda: self.desktop.atspi(self.app.pid), "the AT-SPI tree")
        button = next(n for n in walk(tree) if n["role"] == "push button" and n["name"] == "Отправить"
                      and "showing" in n["states"])
        x, y, w, h = button["extents"]
        return x + w // 2, y + h // 2

    def click_send(self):
        self.click_at(self.send_button())

    def click_at(self, point):
        self.desktop.move(*point)
        self.desktop.click(1)

    def draw_stroke(self, at, size):
        """A left-button stroke across the middle of the picture; returns the
        picture as the editor then shows it."""
        d = self.desktop
        (px, py), (w, h) = at, size
        y = py + h // 2
        d.move(px + 10, y)
        d.press(1)
        for x in range(px + 20, px + w - 10, 15):
            d.move(x, y)
        d.move(px + w - 10, y)
        d.release(1)

        def stroked():
            shot = d.screenshot()[py:py + h, px:px + w]
            row = shot[h // 2, 14:w - 14].astype(int)
            red = (row[:, 0] > 230) & (row[:, 1] < 30) & (row[:, 2] < 30)
            return [shot.copy()] if red.all() else None
        return wait_for(stroked, "the red stroke in the editor")[0]

    def road(self, area=(100, 100, 324, 260)):
        """Tray to "Отправить", with a stroke; returns the picture as drawn."""
        x1, y1, x2, y2 = area
        editor, grabbed = self.select(x1, y1, x2, y2)
        self.assertTrue((grabbed == self.desktop.expected_background()[y1:y2, x1:x2]).all(),
                        "the area under the overlay is the known pattern")
        at = self.find_picture(editor, grabbed)
        drawn = self.draw_stroke(at, (x2 - x1, y2 - y1))
        self.click_send()
        return editor, drawn

    def wait_success(self, editor):
        wait_for(lambda: not os.path.exists(self.temp_file), "the temporary file to go")
        wait_for(lambda: self.window_titled(EDITOR) is None, "the editor to close")
        wait_for(lambda: self.app.windows() == [int(self.icon[0], 16)]
                 or set(self.app.windows()) <= {int(self.icon[0], 16)}, "only the icon")

    def reference_jpeg(self, pixels):
        """What the export writes for these pixels, by libjpeg's own cjpeg."""
        ppm = os.path.join(self.desktop.tmp, "drawn.ppm")
        Image.fromarray(pixels).save(ppm)
        return subprocess.run(["cjpeg", "-quality", "80", "-baseline", "-dct", "float", ppm],
                              capture_output=True, check=True, timeout=TIMEOUT).stdout

    # ---- tests ------------------------------------------------------------

    def test_the_whole_road(self):
        d = self.desktop
        php = self.start_php()
        self.addCleanup(self.stop_php, php)
        self.set_clipboard(b"what was there before")
        editor, drawn = self.road()
        wait_for(self.stored, "the picture on the server")
        self.wait_success(editor)

        # The server got a JPEG of the area with the stroke on it.
        name = self.stored()[0]
        with open(os.path.join(self.store, name), "rb") as f:
            jpeg = f.read()
        self.assertEqual(jpeg[:3], b"\xff\xd8\xff")
        got = np.asarray(Image.open(io.BytesIO(jpeg)).convert("RGB")).astype(int)
        self.assertEqual(got.shape, drawn.shape)
        self.assertEqual(jpeg, self.reference_jpeg(drawn), "not the JPEG of the picture as drawn")
        h, w = drawn.shape[:2]
        row = got[h // 2, 20:w - 20]
        self.assertTrue(((row[:, 0] > 180) & (row[:, 1] < 80) & (row[:, 2] < 80)).all(), "no stroke")

        # The clipboard holds the answer byte for byte, under every text target.
        link = ("http://127.0.0.1:%d/ppost.php?i=%s" % (self.port, name)).encode()
        for target in ("UTF8_STRING", "text/plain", "TEXT", "STRING"):
            self.assertEqual(self.clipboard(target), link, target)
        # The balloon, in Qt's own window since no notification service runs.
        shown = wait_for(self.balloons, "the balloon")
        for text in BALLOON:
            self.assertIn(text, shown)
        states = self.menu_states()
        self.assertTrue(states["Выделить область"])
        self.assertTrue(states["Послать на сервер"])

        # The tray item again: the file is gone.
        self.app.choose("Послать на сервер")
        box = wait_for(self.error_box, "the error box")
        self.assertEqual(box, ['Cannot open file "%s". No such file or directory.' % self.temp_file])
        self.close_error_box()
        self.assertEqual(self.clipboard(), link, "the last link stays")
        self.assertEqual(len(self.stored()), 1)
        self.assertTrue(self.app.running())

    def test_failure_then_retry(self):
        d = self.desktop
        editor, drawn = self.road((400, 200, 560, 330))
        # Nothing listens: refused.
        box = wait_for(self.error_box, "the error box")
        self.assertEqual(box, ["Socket Error # 10061\nConnection refused."])
        self.close_error_box()
        self.assertEqual(self.window_titled(EDITOR), editor, "the editor stays open")
        self.assertTrue(os.path.exists(self.temp_file), "the file stays")

        # A server that says 404.
        peer = self.scripted(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno such page\n")
        self.click_send()
        box = wait_for(self.error_box, "the error box")
        self.assertEqual(box, ["HTTP/1.1 404 Not Found."])
        self.close_error_box()
        self.assertEqual(len(peer.requests), 1)
        self.assertEqual(self.window_titled(EDITOR), editor)
        self.assertTrue(os.path.exists(self.temp_file))
        peer.close()

        # The real server, and "Отправить" once more.
        php = self.start_php()
        self.addCleanup(self.stop_php, php)
        self.click_send()
        wait_for(self.stored, "the picture on the server")
        self.wait_success(editor)
        self.assertIsNone(self.error_box())
        with open(os.path.join(self.store, self.stored()[0]), "rb") as f:
            self.assertEqual(f.read(), self.reference_jpeg(drawn))
        self.assertTrue(self.clipboard().endswith(self.stored()[0].encode()))

    def test_odd_answers_reach_the_clipboard_as_their_bytes(self):
        cases = [  # answer, what pasting programs read
            ("UTF-8", "http://пример.рф/снимок".encode(), "http://пример.рф/снимок".encode()),
            ("bytes above 127, not UTF-8", b"caf\xe9 \xff\x80", b"caf\xe9 \xff\x80"),
            ("CR LF at the end", b"http://127.0.0.1/a.jpg\r\n", b"http://127.0.0.1/a.jpg\r\n"),
            ("a zero byte", b"up to\x00here", b"up to"),
            ("empty", b"", b""),
        ]
        peer = self.scripted(ok(cases[0][1]))
        editor, _ = self.road((600, 500, 700, 580))
        self.wait_success(editor)
        with open(PICTURE, "rb") as f:
            picture = f.read()
        for n, (what, answer, pasted) in enumerate(cases):
            with self.subTest(what):
                if n > 0:
                    # The tray item posts whatever file is there.
                    self.set_clipboard(b"before")
                    with open(self.temp_file, "wb") as f:
                        f.write(picture)
                    peer.reply = ok(answer)
                    self.app.choose("Послать на сервер")
                    wait_for(lambda: not os.path.exists(self.temp_file), "the file to go")
                wait_for(lambda: self.clipboard() == pasted, "the answer on the clipboard")
                for target in ("text/plain", "TEXT", "STRING"):
                    self.assertEqual(self.clipboard(target), pasted, target)
                self.assertIsNone(self.error_box())
        self.assertEqual(len(peer.requests), len(cases))

    def test_clicks_made_while_the_upload_blocks_are_dropped(self):
        # They reach the program only once the upload has returned, when the
        # editor they were aimed at has closed.
        links = [b"http://127.0.0.1/%d.jpg" % n for n in range(8)]
        peer = self.scripted(lambda n: ok(links[n]))
        made = self.desktop.watch_windows_made()
        cases = [  # what, where the second click goes, seconds after the first
            ("Отправить twice, 150 ms apart", "send", 0.15),
            ("Отправить twice, 1 s apart", "send", 1.0),
            ("Отправить, then the swatch", "swatch", 0.15),
        ]
        for what, second, gap in cases:
            with self.subTest(what):
                sent = len(peer.requests)
                editor, _ = self.select(100, 100, 324, 260)
                # Found before the first click: the program answers nothing while it uploads.
                g = self.desktop.geometry(editor)
                targets = dict(send=self.send_button(),
                               swatch=(g["x"] + SWATCH_CENTRE[0], g["y"] + SWATCH_CENTRE[1]))
                windows = len(made())
                # The server answers once both clicks are made.
                peer.hold()
                first = time.monotonic()
                self.click_at(targets["send"])
                wait_for(lambda: len(peer.requests) > sent, "the upload")
                time.sleep(max(0.0, first + gap - time.monotonic()))
                self.click_at(targets[second])
                peer.let_go()

                wait_for(lambda: self.window_titled(EDITOR) is None, "the editor to close")
                balloon = wait_for(self.balloon_window, "the balloon")
                self.assertIsNone(self.input_handled(), "a window came up after the editor closed")
                self.assertEqual(len(peer.requests), sent + 1, "one upload for one click on a shown window")
                self.assertEqual(self.clipboard(), links[sent])
                # Each balloon is a window of its own, made where the last one was.
                self.assertEqual(len([w for w in made()[windows:] if box(w) == box(balloon)]), 1, "balloons")
                self.wait_success(editor)


if __name__ == "__main__":
    unittest.main()
