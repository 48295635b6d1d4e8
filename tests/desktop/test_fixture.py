"""The X desktop fixture itself: a window it has no id for is no window, and a
test process that dies, by whatever signal, takes its whole session along."""

import os
import signal
import subprocess
import unittest

from desktop import HERE, PYTHON, Desktop, _marked_pids, wait_for

# A test that has started its desktop and waits to be killed.
KILLED = """
import sys, time
sys.path.insert(0, %r)
from desktop import Desktop
d = Desktop().__enter__()
print(d.marker, d.tmp, flush=True)
time.sleep(600)
""" % HERE


class Fixture(unittest.TestCase):
    def test_no_id_is_no_window(self):
        # xwininfo -id None would wait for a mouse click.
        with Desktop(tray=False) as d:
            self.assertIsNone(d.geometry(None))
            self.assertFalse(d.exists(None))

    def test_a_test_killed_by_a_signal_ends_its_session(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                test = subprocess.Popen([PYTHON, "-c", KILLED], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
                marker, tmp = test.stdout.readline().decode().split()
                try:
                    self.assertGreater(len(_marked_pids(marker)), 3, "the session runs")
                    test.send_signal(sig)
                    test.wait()
                    wait_for(lambda: not _marked_pids(marker) and not os.path.exists(tmp),
                             "the session to end")
                finally:
                    for pid in _marked_pids(marker):
                        os.kill(pid, signal.SIGKILL)
                    subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    unittest.main()
