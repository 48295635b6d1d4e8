"""Start-up before a tray host is there: the program waits a while for one,
an XEmbed tray or a StatusNotifier host, and docks its icon once it comes;
without any, start-up is fatal once the wait is over: the application error
box, then exit code 1."""

import os
import signal
import time
import unittest

from desktop import TIMEOUT, Desktop, wait_for, walk
from test_select import app_env, run_selects

HOST_WAIT = 30  # how long the program waits for a tray host


def start_before_the_host(test):
    """A desktop without a tray host and the program started on it, once the
    program has made its main window: start-up has come to the tray icon."""
    d = test.enterContext(Desktop(tray=False))
    app = d.start_app()
    wait_for(lambda: d.run(["xdotool", "search", "--pid", str(app.pid)]).stdout.split(),
             "the program's first window")
    return d, app


class Never(unittest.TestCase):
    def test_error_box_once_the_wait_is_over_then_exit_code_1(self):
        d, app = start_before_the_host(self)
        # A selection asked for meanwhile waits for the start-up, and hears why it failed.
        selector = run_selects(app_env(d), 1)

        def box():
            tree = d.atspi(app.pid)
            return tree and [n for n in tree["children"]
                             if n["name"] == "Application Error" and "showing" in n["states"]]
        box = wait_for(box, "the Application Error box", timeout=HOST_WAIT + TIMEOUT)[0]
        texts = [n["name"] for n in walk(box) if n["role"] == "label"]
        # The box shows the text's CR LF as line breaks, nothing else of it.
        self.assertEqual(len(texts), 1, texts)
        self.assertRegex(texts[0], r"^Exception \w+ in module tarnpixel at [0-9A-F]{8}\.\n"
                                   r"Cannot create shell notification icon\.\n$")
        self.assertTrue(app.running())
        # Told before the box, which waits for the user.
        self.assertEqual(selector(), [(1, "", "tarnpixel-select: tarnpixel could not start: "
                                              "Cannot create shell notification icon\n")])
        # The box is a real window on the screen, and the only one; AT-SPI may
        # report it before the X server has it mapped.
        try:
            (wid,) = wait_for(lambda: app.windows(), "the box on the screen")
        except TimeoutError as e:
            named = d.run(["xdotool", "search", "--all", "--name", "Application Error"]).stdout.split()
            raise TimeoutError("%s\nwindows named so: %s\n%s\n%s" % (
                e, named, "\n".join(d.run(["xprop", "-id", w]).stdout for w in named),
                d.tree())) from None
        self.assertEqual(d.title(wid), "Application Error")
        self.assertIn("_NET_WM_STATE_MODAL", d.run(["xprop", "-id", str(wid), "_NET_WM_STATE"]).stdout)

        # Where the window manager put it, once it is there: AT-SPI's first
        # extents may be from before the placing.
        def button():
            tree = d.atspi(app.pid) or dict(children=[])
            g = d.geometry(wid)
            for n in walk(tree):
                if n["role"] == "push button" and n["name"] == "OK" and g:
                    x, y, w, h = n["extents"]
                    if g["x"] <= x and x + w <= g["x"] + g["width"] \
                            and g["y"] <= y and y + h <= g["y"] + g["height"]:
                        return [n]
            return None
        (ok,) = wait_for(button, "the OK button inside the box")
        x, y, w, h = ok["extents"]
        d.move(x + w // 2, y + h // 2)
        d.click(1)
        self.assertEqual(app.wait(), 1)
        self.assertEqual(d.tray_icons(), [])


class LateHost(unittest.TestCase):
    """The host comes a few seconds after the program: the icon docks there, no
    error box, the menu works."""

    def check_docked_and_the_menu_works(self, d, app):
        app.wait_idle()
        app.choose("О программе")
        about = wait_for(lambda: [w for w in app.windows() if d.title(w) == "About"], "the About box")[0]
        wait_for(lambda: d.run(["xdotool", "getactivewindow"]).stdout.strip() == str(about),
                 "the About box to have the focus")
        d.xdotool("key", "Return")
        wait_for(lambda: not [w for w in app.windows() if d.title(w) == "About"], "the About box to close")
        self.assertTrue(app.running(), app.output())


class LateTray(LateHost):
    def test_the_icon_docks_in_a_tray_that_comes_later(self):
        d, app = start_before_the_host(self)
        time.sleep(2)  # makes the host late, checks nothing
        d.start_tray()
        self.check_docked_and_the_menu_works(d, app)


class LateStatusNotifier(LateHost):
    def test_the_icon_goes_to_a_status_notifier_host_that_comes_later(self):
        d, app = start_before_the_host(self)
        time.sleep(2)  # makes the host late, checks nothing
        d.start_sni_host()
        d.tray = "sni"
        self.check_docked_and_the_menu_works(d, app)
        self.assertEqual({i["description"] for i in d.sni_items()}, {"tarnpixel"})


class EndedWhileWaiting(unittest.TestCase):
    def test_an_end_signal_during_the_wait_ends_it_quietly(self):
        d, app = start_before_the_host(self)
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.wait(), 0)
        self.assertNotIn("Application Error", app.output())


if __name__ == "__main__":
    unittest.main()
