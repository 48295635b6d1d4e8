"""scripts/upload-server, which scripts/run uses to start the reference upload server for
a run of the program: several runs side by side, and what stops one from starting; and
scripts/run itself, twice at once, in a copy of the tree with stand-ins for the build and
the program."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback import accepts  # noqa: E402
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

    def test_nothing_but_the_server_is_served(self):
        rc, _, port, err = self.start()
        self.assertEqual(rc, 0, err)
        for target in ["/deploy/nginx.conf", "/deploy/php-fpm-pool.conf", "/deploy/", "/", "/ppost.php/../deploy/nginx.conf",
                       "/%64eploy/nginx.conf", "/../scripts/upload-server"]:
            with self.subTest(target):
                status, headers, body = exchange(port, b"GET %s HTTP/1.0\r\n\r\n" % target.encode())
                self.assertEqual(status, 404, body)
                self.assertEqual(body.count(b"\n"), 1, body)
        status, _, body = exchange(port, b"GET /ppost.php HTTP/1.0\r\n\r\n")
        self.assertEqual(status, 400, body)
        self.assertIn(b"POST a JPEG picture", body)
        self.upload(port)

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


FAKE_CMAKE = """#!/bin/bash
# Stands in for cmake: the "program" it builds posts to the address it was configured with.
for a; do
  case $a in -DTARNPIXEL_UPLOAD_URL=*) mkdir -p build; echo "${a#*=}" >build/url ;; esac
done
if [ "$1" = --build ]; then
  printf '#!/bin/sh\\nexec python3 %s %s\\n' "$FAKE_PROGRAM" "$(cat build/url)" >build/tarnpixel
  chmod +x build/tarnpixel
fi
"""


class Run(unittest.TestCase):
    """scripts/run itself, in a copy of the tree, with a stand-in for the build and the program."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnpixel-run-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.tree = os.path.join(self.tmp, "tree")
        for d in ("scripts", "server"):
            shutil.copytree(os.path.join(HERE, "..", "..", d), os.path.join(self.tree, d))
        bin = os.path.join(self.tmp, "bin")
        os.mkdir(bin)
        with open(os.path.join(bin, "cmake"), "w") as f:
            f.write(FAKE_CMAKE)
        os.chmod(os.path.join(bin, "cmake"), 0o755)
        self.env = dict(os.environ, PATH=bin + ":" + os.environ["PATH"], XDG_DATA_HOME=self.tmp + "/share",
                        TMPDIR=self.tmp, FAKE_PROGRAM=os.path.join(HERE, "fake_program.py"))
        self.env.pop("TARNPIXEL_UPLOAD_URL", None)
        self.env.pop("TARNPIXEL_SERVER_PORT", None)
        self.data = self.tmp + "/share/tarnpixel"

    def run_one(self, n):
        out = os.path.join(self.tmp, "out%d" % n)
        os.mkdir(out)
        log = open(os.path.join(self.tmp, "run%d.log" % n), "w")
        p = subprocess.Popen(["bash", os.path.join(self.tree, "scripts", "run")], stdin=subprocess.DEVNULL,
                             stdout=log, stderr=subprocess.STDOUT, env=dict(self.env, TARNPIXEL_FAKE_OUT=out),
                             start_new_session=True)
        log.close()
        self.addCleanup(self.end, p, out)
        return p, out

    def end(self, p, out):
        open(os.path.join(out, "end"), "w").close()
        try:
            p.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()

    def answer(self, out, name="answer"):
        path = os.path.join(out, name)
        wait_for(lambda: os.path.exists(path), name)
        with open(path) as f:
            status, _, link = f.read().partition(" ")
        self.assertEqual(status, "200", link)
        return link

    def test_a_second_run_while_the_first_is_up_has_its_own_server(self):
        first, out1 = self.run_one(1)
        link1 = self.answer(out1)
        port1 = int(link1.split(":")[2].split("/")[0])
        log1 = os.path.join(self.data, "server-%d.log" % port1)
        with open(log1, "rb") as f:
            before = f.read()

        second, out2 = self.run_one(2)
        link2 = self.answer(out2)
        port2 = int(link2.split(":")[2].split("/")[0])
        self.assertNotEqual(port2, port1)
        with open(log1, "rb") as f:
            self.assertTrue(f.read().startswith(before), "the first run's log was cut")

        # The first ends, and its server with it; the second's program still has its own.
        self.end(first, out1)
        self.assertEqual(first.returncode, 0)
        self.assertTrue(self.answer(out1, "answer2").startswith("http://127.0.0.1:%d/" % port1))
        self.assertFalse(accepts(port1))
        self.end(second, out2)
        self.assertEqual(second.returncode, 0)
        self.assertTrue(self.answer(out2, "answer2").startswith("http://127.0.0.1:%d/" % port2))
        self.assertFalse(accepts(port2))

        store = os.path.join(self.data, "uploads")
        self.assertEqual(os.stat(store).st_mode & 0o7777, 0o700)
        self.assertEqual(len([n for n in os.listdir(store) if n.endswith(".jpg")]), 4)
        # Each run's copy of the program is gone with it.
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("tarnpixel-run.")], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
