"""The About box from the tray: its contents, how it closes, where it shows,
and the home page link opening in the desktop's browser."""

import json
import os
import stat
import unittest

import numpy as np

import test_select
import test_send
from desktop import Desktop, wait_for, walk

# A browser that records how it was started, then stays, as a browser does.
STUB_BROWSER = """#!/usr/bin/python3
import json, os, sys, time
ppid = os.getppid()
with open("/proc/%d/comm" % ppid) as f:
    parent = f.read().strip()
with open(os.environ["TARNPIXEL_BROWSER_LOG"] + ".tmp", "w") as f:
    json.dump({"argv": sys.argv[1:], "ppid": ppid, "parent": parent}, f)
os.rename(os.environ["TARNPIXEL_BROWSER_LOG"] + ".tmp", os.environ["TARNPIXEL_BROWSER_LOG"])
time.sleep(3600)
"""

SHELLS = {"sh", "dash", "bash", "zsh", "ksh", "busybox"}


class About(unittest.TestCase):
    monitors = None

    def setUp(self):
        d = self.desktop = self.enterContext(Desktop(monitors=self.monitors))
        bin_dir = os.path.join(d.tmp, "bin")
        os.mkdir(bin_dir)
        stub = os.path.join(bin_dir, "xdg-open")
        with open(stub, "w") as f:
            f.write(STUB_BROWSER)
        os.chmod(stub, stat.S_IRWXU)
        self.browser_log = os.path.join(d.tmp, "browser.json")
        self.app = d.start_app({"PATH": bin_dir + ":" + d.env["PATH"],
                                "TARNPIXEL_BROWSER_LOG": self.browser_log})
        self.icon = self.app.wait_idle()

    def about_window(self):
        for wid in self.app.windows():
            if self.desktop.title(wid) == "About":
                g = self.desktop.geometry(wid)
                if g and g["viewable"]:
                    return wid
        return None

    def open_about(self):
        self.app.choose("О программе")
        wid = wait_for(self.about_window, "the About box")
        wait_for(lambda: self.active() == wid, "the About box to have the focus")
        return wid

    def active(self):
        out = self.desktop.run(["xdotool", "getactivewindow"]).stdout.strip()
        return int(out) if out else None

    def closed(self):
        return self.about_window() is None and self.app.windows() == [int(self.icon[0], 16)]

    def test_contents(self):
        wid = self.open_about()
        g = self.desktop.geometry(wid)
        self.assertEqual((g["width"], g["height"]), (298, 213))
        tree = wait_for(lambda: self.desktop.atspi(self.app.pid), "the AT-SPI tree")
        names = {(n["role"], n["name"]) for n in walk(tree) if "showing" in n["states"]}
        for want in [("label", "Tarnpixel"), ("label", "Version 1.04"),
                     ("label", "http://tarnpixel.org/"), ("push button", "OK")]:
            self.assertIn(want, names)
        shot = self.desktop.screenshot()[g["y"]:g["y"] + 213, g["x"]:g["x"] + 298].astype(int)
        # The picture at 16,16 (panel 8 + 8), 65 x 65: the camera's blue lens.
        picture = shot[16:81, 16:81].reshape(-1, 3)
        self.assertTrue(((picture[:, 2] > 150) & (picture[:, 0] < 90)).sum() > 50, "no picture")
        # The address in RGB 0, 0, 204 at 16,112 (panel 8 + 8, 8 + 104).
        address = shot[112:130, 16:199].reshape(-1, 3)
        self.assertTrue((np.abs(address - [0, 0, 204]).max(axis=1) <= 8).sum() > 100, "no blue address")
        # The panel's sunken frame: darker on its top edge than on its bottom edge.
        self.assertLess(shot[8, 100].sum(), shot[8 + 160, 100].sum())

    def test_enter_closes_and_the_place_is_kept(self):
        d = self.desktop
        wid = self.open_about()
        g = d.geometry(wid)
        # Centred on the screen (the frame makes up the difference).
        self.assertLessEqual(abs(g["x"] + 149 - 640), 12, g)
        self.assertLessEqual(abs(g["y"] + 106 - 400), 30, g)

        # The user moves it; closing and showing again keeps the new place.
        d.xdotool("windowmove", wid, 100, 150)
        wait_for(lambda: (d.geometry(wid)["x"], d.geometry(wid)["y"]) != (g["x"], g["y"]), "the move")
        moved = d.geometry(wid)
        d.xdotool("key", "Return")
        wait_for(self.closed, "Enter to close the box, and the main window to hide again")
        self.assertTrue(self.app.running())

        again = self.open_about()
        self.assertEqual(again, wid, "one box only")
        g2 = d.geometry(again)
        self.assertEqual((g2["x"], g2["y"]), (moved["x"], moved["y"]))

        # Choosing the item again while it is open shows no second box.
        self.app.choose("О программе")
        wait_for(lambda: self.active() == wid, "the box to the front")
        self.assertEqual([w for w in self.app.windows() if d.title(w) == "About"], [wid])
        d.xdotool("key", "Return")
        wait_for(self.closed, "the box to close")

    def test_a_minimised_box_comes_back_to_the_front(self):
        d = self.desktop
        wid = self.open_about()
        d.xdotool("windowminimize", wid)
        wait_for(lambda: self.about_window() is None, "the box to be iconified")
        self.app.choose("О программе")
        wait_for(lambda: self.about_window() == wid, "the box back on the screen")
        wait_for(lambda: self.active() == wid, "the box to have the focus")
        self.assertEqual([w for w in self.app.windows() if d.title(w) == "About"], [wid])
        # The focus is on its OK button: Enter closes it.
        d.xdotool("key", "Return")
        wait_for(self.closed, "the box to close")

    def test_minimised_over_the_editor_and_back_the_editor_gets_the_focus_after(self):
        d = self.desktop
        self.app.choose("Выделить область")
        self.app.wait_overlay()
        d.move(300, 300)
        d.press(1)
        d.move(400, 380)
        d.release(1)
        editor = self.app.editor()
        wait_for(lambda: self.active() == editor, "the editor to have the focus")

        wid = self.open_about()
        d.xdotool("windowminimize", wid)
        wait_for(lambda: self.about_window() is None and self.active() == editor,
                 "the box iconified and the focus back on the editor")
        self.app.choose("О программе")
        wait_for(lambda: self.about_window() == wid and self.active() == wid, "the box back with the focus")
        d.xdotool("key", "Return")
        wait_for(lambda: self.about_window() is None and self.active() == editor,
                 "the box closed and the focus on the editor")
        # The editor's activation greyed "Выделить область" again after the main window's show.
        self.assertFalse(test_send.Road.menu_states(self)["Выделить область"])

    def test_a_selection_started_with_the_box_open_goes_ahead_and_leaves_the_box(self):
        # As the tray menu does, the selector puts the program to the front with
        # its main window first: showing it as the overlay then is no activation.
        d = self.desktop
        for how in ("the tray menu", "tarnpixel-select"):
            with self.subTest(how):
                wid = self.open_about()
                if how == "the tray menu":
                    self.app.choose("Выделить область")
                else:
                    self.assertEqual(test_select.run_select(test_select.app_env(d)), (0, "", ""))
                self.app.wait_overlay()
                d.move(300, 300)
                d.press(1)
                d.move(400, 380)
                d.release(1)
                editor = self.app.editor()
                self.assertEqual(self.about_window(), wid, "the About box is gone")
                d.close_request(editor)
                wait_for(lambda: test_select.editor(self.app) is None, "the editor to close")
                self.assertEqual(self.about_window(), wid, "the About box is gone")
        d.close_request(wid)
        wait_for(self.closed, "the box to close")

    def test_esc_does_not_close_and_the_link_opens_in_the_browser_without_a_shell(self):
        d = self.desktop
        wid = self.open_about()
        g = d.geometry(wid)
        # The click comes after Esc on the same connection: once the browser
        # runs, Esc has been handled too.
        d.xdotool("key", "Escape")
        d.move(g["x"] + 8 + 8 + 20, g["y"] + 8 + 104 + 7)
        d.click(1)
        wait_for(lambda: os.path.exists(self.browser_log), "the browser to start")
        with open(self.browser_log) as f:
            started = json.load(f)
        self.assertEqual(started["argv"], ["http://www.tarnpixel.org/"])
        self.assertNotIn(started["parent"], SHELLS, started)
        self.assertIn(started["ppid"], (os.getpid(), self.app.pid), started)
        # Esc left the box open; nothing waits for the browser, which is still
        # running: the box still answers, and nothing else was shown.
        self.assertEqual([w for w in self.app.windows() if w != int(self.icon[0], 16)], [wid])
        d.xdotool("key", "Return")
        wait_for(self.closed, "the box to close while the browser runs")


class TwoMonitors(unittest.TestCase):
    """The primary monitor on the right: the box goes to the monitor of the
    window that last had the focus."""
    monitors = [(0, 0, 1024, 900, False), (1024, 0, 1280, 800, True)]
    setUp = About.setUp
    about_window = About.about_window
    open_about = About.open_about
    active = About.active
    closed = About.closed

    def test_centred_on_the_focused_windows_monitor_then_carried_at_its_offset(self):
        d = self.desktop
        # The main window, at 0, 0 on the left monitor, had the focus last.
        wid = self.open_about()
        g = d.geometry(wid)
        self.assertLessEqual(abs(g["x"] + 149 - 512), 12, g)
        self.assertLessEqual(abs(g["y"] + 106 - 450), 30, g)
        d.xdotool("key", "Return")
        wait_for(self.closed, "the box to close")

        # The editor on the primary monitor, with the focus.
        self.app.choose("Выделить область")
        wait_for(lambda: any(d.geometry(w)["width"] == d.width for w in self.app.windows()
                             if d.geometry(w)), "the overlay")
        d.move(1300, 300)
        d.press(1)
        d.move(1400, 380)
        d.move(1500, 450)
        d.release(1)
        editor = self.app.editor()
        e = d.geometry(editor)
        self.assertGreaterEqual(e["x"], 1024, "the editor on the primary monitor")
        wait_for(lambda: self.active() == editor, "the editor to have the focus")

        again = self.open_about()
        self.assertEqual(again, wid)
        g2 = d.geometry(again)
        self.assertEqual((g2["x"], g2["y"]), (g["x"] + 1024, g["y"]), "same offset on the other monitor")
        # The box keeps the focus it took from the editor.
        d.xdotool("key", "Return")
        wait_for(lambda: self.about_window() is None, "the box to close")
        wait_for(lambda: self.active() == editor, "the editor to get the focus back")


if __name__ == "__main__":
    unittest.main()
