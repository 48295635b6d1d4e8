"""scripts/upload-server, which scripts/run uses to start the reference upload server for
a run of the program: several runs side by side, and what stops one from starting."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import free_port  # noqa: E402
from test_server import PICTURE, exchange, request_bytes, wait_for  # noqa: E402
START = os.path.join(HERE, "..", "..", "scripts", "upload-server")
TIMEOUT = 20.0


class Start(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnpixel-start-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.data = os.path.join(self.tmp, "data")
        with open(PICTURE, "rb") as f:
            self.picture = f.read()

    def start(self, env=None, data=None):
        """Runs the script: (exit status, pid, port, standard error)."""
        r = subprocess.run(["bash", START, data or self.data], capture_output=True, text=True,
                           timeout=TIMEOUT * 2, env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            self.assertEqual(r.stdout, "")
            return r.returncode, None, None, r.stderr
        pid, port = map(int, r.stdout.split())
        self.addCleanup(self.stop, pid)
        return 0, pid, port, r.stderr

    def stop(self, pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        wait_for(lambda: not os.path.exists("/proc/%d" % pid) or self.zombie(pid), "php to end")

    @staticmethod
    def zombie(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def upload(self, port):
        status, _, body = exchange(port, request_bytes(self.picture, "127.0.0.1:%d" % port))
        self.assertEqual(status, 200, body)
        return body.decode()

    def logs(self):
        return sorted(n for n in os.listdir(self.data) if n.endswith(".log"))

    def test_two_runs_side_by_side_have_a_server_and_a_log_each(self):
        rc, first, port1, err = self.start()
        self.assertEqual(rc, 0, err)
        link1 = self.upload(port1)
        log1 = os.path.join(self.data, "server-%d.log" % port1)
        with open(log1, "rb") as f:
            before = f.read()
        self.assertIn(b"ppost.php", before, "the first server logs its requests")
        stat1 = os.stat(log1)

        rc, second, port2, err = self.start()
        self.assertEqual(rc, 0, err)
        self.assertNotEqual(port2, port1)
        self.assertNotEqual(second, first)
        self.assertEqual(self.logs(), sorted(["server-%d.log" % port1, "server-%d.log" % port2]))
        link2 = self.upload(port2)
        self.assertTrue(link2.startswith("http://127.0.0.1:%d/" % port2), link2)

        # The first one's server and log are as they were, and it goes on answering.
        stat = os.stat(log1)
        self.assertEqual((stat.st_ino, stat.st_size), (stat1.st_ino, stat1.st_size))
        with open(log1, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertTrue(self.upload(port1).startswith("http://127.0.0.1:%d/" % port1))
        # Both keep their pictures in the one store; either serves any link.
        self.assertEqual(len([n for n in os.listdir(os.path.join(self.data, "uploads")) if n.endswith(".jpg")]), 3)
        for link in (link1, link2):
            status, _, body = exchange(port2, b"GET /ppost.php?i=%s HTTP/1.0\r\n\r\n" % link.rsplit("=", 1)[1].encode())
            self.assertEqual((status, body), (200, self.picture))

        # The first ends; the second is still there.
        self.stop(first)
        self.upload(port2)

    def test_what_stops_a_start_is_said(self):
        rc, first, port1, err = self.start()
        self.assertEqual(rc, 0, err)
        log1 = os.path.join(self.data, "server-%d.log" % port1)
        with open(log1, "rb") as f:
            before = f.read()
        elsewhere = os.path.join(self.tmp, "other")
        cases = [  # what, environment, folder, what the reason names
            ("the asked-for port is taken", {"TARNPIXEL_SERVER_PORT": str(port1)}, None,
             "port %d is taken" % port1),
            ("php fails", {"PATH": self.failing_php() + ":" + os.environ["PATH"]}, elsewhere,
             "Could not open input file"),
        ]
        if os.geteuid() == 0:
            os.makedirs(os.path.join(self.tmp, "theirs", "uploads"))
            os.chown(os.path.join(self.tmp, "theirs", "uploads"), 65534, 65534)
            cases.append(("a store of another user", {}, os.path.join(self.tmp, "theirs"), "another user"))
        for what, env, data, reason in cases:
            with self.subTest(what):
                rc, _, _, err = self.start(env, data)
                self.assertEqual(rc, 1, err)
                self.assertIn("the upload server cannot start", err)
                self.assertIn(reason, err)
                self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(self.logs(), ["server-%d.log" % port1])
        with open(log1, "rb") as f:
            self.assertEqual(f.read(), before)
        self.upload(port1)

    def failing_php(self):
        bin = os.path.join(self.tmp, "bin")
        os.mkdir(bin)
        with open(os.path.join(bin, "php"), "w") as f:
            f.write("#!/bin/sh\necho 'Could not open input file: nothing' >&2\nexit 1\n")
        os.chmod(os.path.join(bin, "php"), 0o755)
        return bin

    def test_the_store_is_the_users_own_and_no_one_elses(self):
        # An older run made it with the usual mode.
        os.makedirs(os.path.join(self.data, "uploads"), 0o755)
        rc, _, port, err = self.start()
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.stat(os.path.join(self.data, "uploads")).st_mode & 0o7777, 0o700)
        # A fresh one is made so.
        rc, _, _, err = self.start(data=os.path.join(self.tmp, "fresh"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.stat(os.path.join(self.tmp, "fresh", "uploads")).st_mode & 0o7777, 0o700)


if __name__ == "__main__":
    unittest.main(verbosity=2)
