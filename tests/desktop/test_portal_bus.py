"""The program's side of the Screenshot portal's exchange, against fake_portal.py
on a private session bus (no display: Qt's offscreen platform, one screen):
the answer is heard wherever and whenever it comes, a cancel, a refusal, a
failure of the desktop's side and a portal that leaves are failures with their
own reasons, and only the portal's own regular file is read and removed."""

import os
import select
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
from PIL import Image

from desktop import PYTHON, TIMEOUT, _end_group
from test_gnome_portal import PROBE

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = (800, 800)  # the offscreen platform's one screen


class PortalBus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnpixel-portal-bus-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp)
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                   stdout=subprocess.PIPE, start_new_session=True)
        cls.addClassCleanup(_end_group, cls.bus)
        address = cls.bus.stdout.readline().decode().strip()
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "WAYLAND", "DISPLAY"))}
        cls.env.update(DBUS_SESSION_BUS_ADDRESS=address, QT_QPA_PLATFORM="offscreen")
        y, x = np.mgrid[0:SIZE[1], 0:SIZE[0]]
        cls.picture = np.dstack([x & 255, y & 255, (x ^ y) & 255]).astype(np.uint8)
        cls.picture_path = os.path.join(cls.tmp, "picture.png")
        Image.fromarray(cls.picture).save(cls.picture_path)

    def grab(self, mode):
        """portal_grab against the fake in that mode: (exit code, last line of
        its errors, the uri the portal answered)."""
        portal = subprocess.Popen([PYTHON, os.path.join(HERE, "fake_portal.py"), mode, self.picture_path],
                                  env=self.env, stdout=subprocess.PIPE, start_new_session=True)
        try:
            self.assertTrue(select.select([portal.stdout], [], [], TIMEOUT)[0])
            self.assertEqual(portal.stdout.readline(), b"ready\n")
            self.out = tempfile.mkdtemp(dir=self.tmp)
            r = subprocess.run([PROBE, self.out], env=self.env, capture_output=True, text=True, timeout=TIMEOUT * 2)
            uri = portal.stdout.readline().decode().strip()
        finally:
            _end_group(portal)
            portal.stdout.close()
        return r.returncode, (r.stderr.strip().splitlines() or [""])[-1], uri

    def test_the_answer_is_heard_before_after_and_away_from_the_reply(self):
        for mode in ("early", "late", "elsewhere"):
            with self.subTest(mode):
                code, error, uri = self.grab(mode)
                self.assertEqual(code, 0, error)
                (name,) = os.listdir(self.out)
                got = np.asarray(Image.open(os.path.join(self.out, name)).convert("RGB"))
                self.assertTrue((got == self.picture).all())
                self.assertFalse(os.path.exists(uri[len("file://"):]), "the portal's file is left")

    def test_a_cancel_a_refusal_and_a_failure_are_failures_with_their_reasons(self):
        # The portal's 2 is a refusal only where the permission store says no.
        for mode, reason in (("cancelled", "The screenshot was cancelled"),
                             ("refused", "The desktop refused the screenshot"),
                             ("failed", "The desktop's screenshot service (xdg-desktop-portal) ended the request "
                                        "without a picture; try again, and if it goes on so, log out and in again "
                                        "to restart it"),
                             ("gone", "The desktop's screenshot service (xdg-desktop-portal) ended without an "
                                      "answer")):
            with self.subTest(mode):
                self.assertEqual(self.grab(mode)[:2], (2, reason))
                self.assertEqual(os.listdir(self.out), [])

    def test_a_link_is_neither_read_nor_removed(self):
        code, error, uri = self.grab("link")
        self.assertEqual(code, 2)
        self.assertTrue(error.startswith("The desktop's screenshot is not a regular file"), error)
        link = uri[len("file://"):]
        self.assertTrue(os.path.islink(link) and os.path.isfile(os.path.realpath(link)))


if __name__ == "__main__":
    unittest.main()
