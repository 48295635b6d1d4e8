"""The window layer's own tests (window_x11_test) on a desktop with openbox and
a tray host: the rules that need a real window manager; those of LateMapping on
fluxbox and xfwm4, which map a window that was withdrawn before they got to its
showing."""

import os
import subprocess
import sys
import unittest

from desktop import Desktop, TIMEOUT


class WindowLayer(unittest.TestCase):
    def run_tests(self, wm, which):
        with Desktop(wm=wm) as d:
            manager = next(p for name, p in d.procs if name == wm)
            env = dict(d.env, QT_QPA_PLATFORM="xcb", TARNPIXEL_WM_PID=str(manager.pid))
            r = subprocess.run([os.environ["TARNPIXEL_WINDOW_TESTS"], "--gtest_filter=" + which], env=env,
                               capture_output=True, text=True, timeout=TIMEOUT * 6)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_on_a_real_window_manager(self):
        self.run_tests("openbox", "-LateMapping.*")

    def test_on_window_managers_that_map_late(self):
        for wm in ("fluxbox", "xfwm4"):
            with self.subTest(wm):
                self.run_tests(wm, "LateMapping.*")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
