"""The window layer's own tests (window_x11_test) on a desktop with openbox and
a tray host: the rules that need a real window manager."""

import os
import subprocess
import sys
import unittest

from desktop import Desktop, TIMEOUT


class WindowLayer(unittest.TestCase):
    def test_on_a_real_window_manager(self):
        d = self.enterContext(Desktop())
        openbox = next(p for name, p in d.procs if name == "openbox")
        env = dict(d.env, QT_QPA_PLATFORM="xcb", TARNPIXEL_WM_PID=str(openbox.pid))
        r = subprocess.run([os.environ["TARNPIXEL_WINDOW_TESTS"]], env=env, capture_output=True,
                           text=True, timeout=TIMEOUT * 6)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
