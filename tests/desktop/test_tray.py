"""The tray icon, its tool tip and menu, the hidden main window and "Выход"."""

import os
import signal
import time
import unittest

from desktop import Desktop, wait_for, walk

MENU = [  # caption, enabled at start
    ("Выделить область", True),
    ("Послать на сервер", False),
    ("Скопировать ссылку", False),
    ("О программе", True),
    ("Выход", True),
]


class Tray(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop())
        self.app = self.desktop.start_app()
        # Also the check that the main window is gone right after start-up.
        self.icon = self.app.wait_idle()

    def only_the_icon_is_mapped(self):
        return self.app.windows() == [int(self.icon[0], 16)]

    def close_menu(self):
        self.desktop.xdotool("key", "Escape")
        wait_for(self.only_the_icon_is_mapped, "the menu to close")

    def test_icon_picture_and_hidden_main_window(self):
        wid, x, y, w, h = self.icon
        self.assertGreaterEqual(min(w, h), 16, "icon window %r" % (self.icon,))
        # A grey camera with a blue lens: some clearly blue pixels, and grey
        # ones that are not the panel's own colour. The icon is docked before
        # it has painted itself: wait for the picture, report the last one seen.
        seen = {}

        def picture():
            pixels = self.desktop.screenshot()[y:y + h, x:x + w].reshape(-1, 3).astype(int)
            r, g, b = pixels.T
            panel = pixels[0]
            seen["blue"] = ((b > r + 60) & (b > g + 30)).any()
            seen["grey"] = ((abs(r - g) < 12) & (abs(g - b) < 12)
                            & (abs(pixels - panel).max(axis=1) > 40)).any()
            return seen["blue"] and seen["grey"]
        try:
            wait_for(picture, "the icon's picture")
        except TimeoutError:
            self.fail("icon picture: blue %(blue)s, grey %(grey)s" % seen)
        # The main window still exists, only hidden.
        hidden = self.desktop.run(["xdotool", "search", "--all", "--pid", str(self.app.pid),
                                   "--name", r"^Tarnpixel\(.+\)$"]).stdout.split()
        self.assertEqual(len(hidden), 1, "main window titled Tarnpixel(host)")
        g = self.desktop.geometry(hidden[0])
        self.assertFalse(g["viewable"])
        self.assertEqual((g["width"], g["height"]), (246, 122))
        self.assertTrue(self.app.running())

    def test_tool_tip_is_the_application_title(self):
        d = self.desktop
        _, x, y, w, h = self.icon

        def tips():
            tree = d.atspi(self.app.pid) or dict(children=[])
            return [n for n in walk(tree) if n["role"] == "tool tip" and "showing" in n["states"]]

        def hover():
            # Rest on the icon; on a busy machine a hover can go unnoticed,
            # so come back to it now and then like a person would.
            hover.n += 1
            d.move(x + w // 2 - hover.n % 2, y + h // 2)
            try:
                return wait_for(tips, "the tool tip", timeout=4)
            except TimeoutError:
                d.move(x - 40, y - 40)
                return None
        hover.n = 0
        tip = wait_for(hover, "the tool tip")[0]
        self.assertEqual(tip["name"], "tarnpixel")

    def test_menu_captions_and_states_at_the_pointer(self):
        menu = self.app.open_menu()
        items = [(i["name"], "sensitive" in i["states"]) for i in menu["children"]
                 if i["role"] == "menu item"]
        self.assertEqual(items, MENU)
        px, py = self.desktop.pointer()
        g = menu["window"]
        x, y, w, h = g["x"], g["y"], g["width"], g["height"]
        # Opened at the pointer, moved only as far as it takes to fit on the screen.
        self.assertTrue(x <= px <= x + w and y <= py <= y + h, (menu["extents"], (px, py)))
        self.assertTrue(x >= 0 and y >= 0 and x + w <= 1280 and y + h <= 800)

    def test_only_the_right_release_opens_the_menu(self):
        d = self.desktop
        _, x, y, w, h = self.icon
        cx, cy = x + w // 2, y + h // 2
        cases = [
            ("left click", [("click", 1)]),
            ("middle click", [("click", 2)]),
            ("double click", [("click", "--repeat", 2, "--delay", 50, 1)]),
        ]
        for name, actions in cases:
            with self.subTest(name):
                wait_for(self.only_the_icon_is_mapped, "nothing but the icon")
                before = len(self.app.menus())
                d.move(cx, cy)
                for action in actions:
                    d.xdotool(*action)
                # Events reach the program in order: once the menu of this right
                # click is up, whatever the action did is done too.
                self.assertTrue(self.only_the_icon_is_mapped(), "window opened by " + name)
                self.app.open_menu()
                self.assertEqual(len(self.app.menus()), before + 1, "menus opened by " + name)
                self.close_menu()

    def test_menu_opens_on_the_right_release_not_the_press(self):
        d = self.desktop
        _, x, y, w, h = self.icon
        d.move(x + w // 2, y + h // 2)
        d.press(3)
        # A grace period, not a deadline: a slow machine can only hide a fault here.
        time.sleep(0.5)
        self.assertEqual(len(self.app.menus()), 0, "menu opened by the press")
        self.assertTrue(self.only_the_icon_is_mapped())
        d.release(3)
        wait_for(self.app.menus, "the menu after the release")

    def test_a_menu_opened_as_the_focus_leaves_for_another_program_stays(self):
        # The program hears a moment late that the focus has left its windows,
        # and closing every popup is part of what it does then. Stopped
        # meanwhile, it gets the focus change and the click together. The
        # keyboard held here keeps the menu from taking the focus itself, which
        # would otherwise come first and cancel the news most of the time.
        d, app = self.desktop, self.app
        d.start_program("other", ["xlogo", "-name", "other-" + d.marker])
        other = wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--name",
                                        "other-" + d.marker]).stdout.split(), "the other program")[0]
        app.choose("О программе")

        def about_active():
            tree = d.atspi(app.pid) or dict(children=[])
            return any(n["name"] == "About" and "active" in n["states"] for n in walk(tree))
        wait_for(about_active, "the About box to have the focus")
        _, x, y, w, h = self.icon
        d.move(x + w // 2, y + h // 2)
        before = len(app.menus())
        os.kill(app.pid, signal.SIGSTOP)
        try:
            d.xdotool("windowactivate", "--sync", other)
            self.assertTrue(d.grab_keyboard())
            self.addCleanup(d.ungrab_keyboard)
            d.click(3)
        finally:
            os.kill(app.pid, signal.SIGCONT)
        wait_for(lambda: not about_active(), "the program to hear of the focus change")
        app.click_item(app.wait_menu(before), "Выход")
        self.assertEqual(app.wait(), 0)

    def test_exit_ends_with_0_and_removes_the_icon(self):
        self.app.choose("Выход")
        self.assertEqual(self.app.wait(), 0)
        self.assertFalse(self.desktop.exists(self.icon[0]))
        self.assertEqual(self.desktop.tray_icons(), [])

    def test_end_of_session_ends_with_0_and_removes_the_icon(self):
        self.app.proc.terminate()  # what a log-off sends
        self.assertEqual(self.app.wait(), 0)
        self.assertEqual(self.desktop.tray_icons(), [])

    def test_lost_display_ends_with_0(self):
        # At log-off the X server goes away under the program.
        self.desktop.stop_display()
        self.assertEqual(self.app.wait(), 0, self.app.output())

    def test_icon_comes_back_when_the_tray_host_restarts(self):
        d = self.desktop
        trayer = next(p for name, p in d.procs if name == "trayer")
        trayer.terminate()
        trayer.wait(20)
        wait_for(lambda: d.panel() is None, "the old panel to go")
        d.start_tray()
        self.app.tray_icon()
        self.assertTrue(self.app.running())
        menu = self.app.open_menu()
        self.assertEqual([i["name"] for i in menu["children"]], [c for c, _ in MENU])


class LateWindowManager(unittest.TestCase):
    """fluxbox, whose tray is part of it, so that the icon answers clicks while
    fluxbox itself is stopped."""

    def test_a_menu_opened_before_the_window_manager_got_to_the_main_window_stays(self):
        # Closing the About box shows the main window, which hides itself at once.
        # A busy window manager may carry out the showing only after that, with
        # the menu open by then: it maps the window, gives it the focus and
        # withdraws it again. That focus was never the program's to lose. Stopped,
        # the window manager here is as late as it can be.
        d = self.enterContext(Desktop(wm="fluxbox"))
        app = d.start_app()
        icon = app.wait_idle()
        app.choose("О программе")
        about = wait_for(lambda: next((w for w in app.windows() if d.title(w) == "About"), None), "the About box")
        wait_for(lambda: d.active_window() == about, "the About box to have the focus")
        fluxbox = next(p for name, p in d.procs if name == "fluxbox")
        os.kill(fluxbox.pid, signal.SIGSTOP)
        try:
            d.xdotool("key", "Return")
            wait_for(lambda: app.windows() == [int(icon[0], 16)], "the About box to close")
            menu = app.open_menu()
        finally:
            os.kill(fluxbox.pid, signal.SIGCONT)
        d.window_manager_caught_up()
        # A grace period, not a deadline: a slow machine can only hide a fault here.
        time.sleep(0.5)
        self.assertNotEqual(app.windows(), [int(icon[0], 16)], "the menu closed by itself")
        app.click_item(menu, "Выход")
        self.assertEqual(app.wait(), 0)


class OtherKindOfHost(unittest.TestCase):
    """The tray host replaced by one of the other kind (trayer, XEmbed; a
    StatusNotifier watcher and host): the icon comes back on it, with its menu,
    and the menu works."""

    def test_the_icon_comes_back_on_a_host_of_the_other_kind(self):
        for first, then in [(True, "sni"), ("sni", True)]:
            with self.subTest(first="trayer" if first is True else "StatusNotifier"):
                with Desktop(tray=first) as d:
                    app = d.start_app()
                    app.wait_idle()
                    for name in ("trayer",) if first is True else ("sni-host", "sni-watcher"):
                        proc = next(p for n, p in reversed(d.procs) if n == name)
                        proc.terminate()
                        proc.wait(20)
                    if then == "sni":
                        d.start_sni_host()
                    else:
                        wait_for(lambda: d.bus_owner_pid("org.kde.StatusNotifierWatcher") is None,
                                 "the watcher to go")
                        d.start_tray()
                    app.wait_idle()
                    menu = app.open_menu()
                    self.assertEqual([(i["name"], "sensitive" in i["states"]) for i in menu["children"]], MENU)
                    app.click_item(menu, "Выделить область")
                    app.wait_overlay()
                    d.move(300, 300)
                    d.press(1)
                    d.move(400, 380)
                    d.release(1)
                    editor = app.editor()
                    d.close_request(editor)
                    app.wait_idle()
                    self.assertTrue(app.running(), app.output())


if __name__ == "__main__":
    unittest.main()
