"""The link after "Выход": a clipboard manager on the desktop keeps it, byte
for byte; without one, or with one that refuses or never answers, the program
still ends, and the clipboard goes with it.

Runs the build of the program that posts to TARNPIXEL_TEST_UPLOAD_URL.
"""

import os
import subprocess
import unittest

from desktop import TIMEOUT, Desktop, wait_for, walk
from test_send import EDITOR, ScriptedPeer, loopback_binary, ok
from loopback import free_port  # noqa: E402 (on the path test_send puts it on)

# Bytes above 127 that are not UTF-8, and a line end: nothing may re-encode them.
LINK = b"http://127.0.0.1/i/caf\xe9-\xff\x80.jpg\r\n"
TEXT_TARGETS = ("UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8")
# What the program names under TARGETS: MULTIPLE lets a manager fetch all in one request.
OFFERED = ["TARGETS", "MULTIPLE", "SAVE_TARGETS", *TEXT_TARGETS]


class HandOver(unittest.TestCase):
    def setUp(self):
        d = self.desktop = self.enterContext(Desktop())
        self.port = free_port()
        self.peer = ScriptedPeer(self.port, ok(LINK))
        self.addCleanup(self.peer.close)
        self.tmpdir = os.path.join(d.tmp, "t")
        os.mkdir(self.tmpdir)

    # ---- the program ------------------------------------------------------

    def start(self):
        app = self.desktop.start_app({"TARNPIXEL_TEST_UPLOAD_URL": "http://127.0.0.1:%d/ppost.php" % self.port,
                                      "TMPDIR": self.tmpdir}, path=loopback_binary())
        app.wait_idle()
        return app

    def send(self, app):
        """A small area from the tray, "Отправить" in the editor; returns once
        the answer is on the clipboard, and the window that owns it."""
        d = self.desktop
        app.choose("Выделить область")
        app.wait_overlay()
        d.move(200, 150)
        d.press(1)
        d.move(260, 190)
        d.move(300, 220)
        d.release(1)
        app.editor()

        def button():
            tree = d.atspi(app.pid)
            for n in walk(tree) if tree else []:
                if n["role"] == "push button" and n["name"] == "Отправить" and "showing" in n["states"]:
                    return n["extents"]
            return None
        x, y, w, h = wait_for(button, "the editor's button")
        d.move(x + w // 2, y + h // 2)
        d.click(1)
        wait_for(lambda: self.clipboard() == LINK, "the link on the clipboard")
        wait_for(lambda: not any(d.title(wid) == EDITOR for wid in app.windows()), "the editor to close")
        owner = d.selection_owner("CLIPBOARD")
        self.assertNotEqual(owner, 0)
        return owner

    def exit(self, app):
        """"Выход", and the process ends with 0."""
        app.choose("Выход")
        self.assertEqual(app.wait(), 0, app.output())

    # ---- the clipboard ----------------------------------------------------

    def clipboard(self, target="UTF8_STRING"):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.desktop.env,
                           capture_output=True, timeout=TIMEOUT)
        return r.stdout if r.returncode == 0 else None

    def requests(self):
        return [e["request"] for e in self.desktop.clipboard_manager_log() if "request" in e]

    def saved(self):
        return [e["saved"] for e in self.desktop.clipboard_manager_log() if "saved" in e]

    def logged(self, key):
        return [e[key] for e in self.desktop.clipboard_manager_log() if key in e]

    # ---- tests ------------------------------------------------------------

    def check_kept(self, mode):
        d = self.desktop
        manager = d.start_clipboard_manager(mode)
        app = self.start()
        ours = self.send(app)
        self.assertEqual(self.requests(), [], "asked to save before the end")
        self.exit(app)

        # Asked once, by the window that owned the clipboard (not by Qt's own),
        # to save every target offered.
        self.assertEqual(self.requests(), [dict(requestor=ours, property="TARNPIXEL_SAVED", listed=None)])
        self.assertEqual(self.logged("targets"), [OFFERED])
        saved = self.saved()
        self.assertEqual(len(saved), 1, d.clipboard_manager_log())
        self.assertEqual(saved[0]["UTF8_STRING"], ["UTF8_STRING", 8, LINK.hex()])
        self.assertNotEqual(d.selection_owner("CLIPBOARD"), ours)
        self.assertIsNone(manager.poll())
        # What pasting programs read now comes from the manager, as the program gave it.
        for target in TEXT_TARGETS:
            self.assertEqual(self.clipboard(target), LINK, target)

    def test_a_manager_fetching_all_at_once_keeps_the_link(self):
        self.check_kept("multiple")

    def test_a_manager_fetching_one_by_one_keeps_the_link(self):
        self.check_kept("single")

    def test_without_a_manager_the_link_goes_with_the_program(self):
        app = self.start()
        self.send(app)
        self.exit(app)
        self.assertEqual(self.desktop.selection_owner("CLIPBOARD"), 0)
        self.assertIsNone(self.clipboard())

    def test_the_exit_waits_for_a_manager_only_until_it_answers_and_never_past_its_bound(self):
        d = self.desktop
        waited = {}
        for mode in ("silent", "refuse", "multiple"):
            with self.subTest(mode):
                manager = d.start_clipboard_manager(mode)
                app = self.start()
                ours = self.send(app)
                # The process ends with 0: for "silent" only once the wait runs out.
                self.exit(app)
                self.assertEqual([r["requestor"] for r in self.requests()], [ours])
                waited[mode] = wait_for(lambda: self.logged("waited"), "the window that asked to go")[0]
                if mode == "multiple":
                    self.assertEqual(len(self.saved()), 1)
                    self.assertEqual(self.clipboard(), LINK)
                else:
                    self.assertEqual(self.saved(), [])
                    self.assertEqual(d.selection_owner("CLIPBOARD"), 0)
                    self.assertIsNone(self.clipboard())
                manager.kill()
                manager.wait(TIMEOUT)
                os.remove(d.clipboard_log_path)
        # An answer, the manager's refusal too, ends the wait: against the whole
        # wait for a manager that never answers, in the same run.
        for mode in ("refuse", "multiple"):
            self.assertLess(waited[mode], waited["silent"] / 2, waited)

    def test_nothing_to_hand_over_asks_no_manager(self):
        d = self.desktop
        d.start_clipboard_manager("multiple")
        # Nothing ever sent.
        self.exit(self.start())
        # Another program took the clipboard after the send.
        app = self.start()
        self.send(app)
        other = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-quiet"], env=d.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        other.stdin.write(b"someone else's")
        other.stdin.close()
        wait_for(lambda: self.clipboard() == b"someone else's", "the other program's text")
        self.exit(app)
        self.assertEqual(d.clipboard_manager_log(), [])
        self.assertEqual(self.clipboard(), b"someone else's")


if __name__ == "__main__":
    unittest.main()
