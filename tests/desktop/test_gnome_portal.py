"""The Screenshot portal on GNOME as the program meets it, through portal_grab,
which asks for the pictures as the program does: every monitor, of scale 1 and
of scale 2, comes in exactly the pixels GNOME shows; the file the portal wrote
is gone afterwards; a refusal in the permission store is a failure with a
reason, and leaves no file either. One GNOME session for the module."""

import os
import shutil
import unittest

import numpy as np
from gi.repository import GLib
from PIL import Image

from desktop import HERE, TIMEOUT, wait_for
from gnome import HOST_APP, Gnome

PROBE = os.environ.get("TARNPIXEL_PORTAL_GRAB") or os.path.join(HERE, "..", "..", "build", "tests", "desktop",
                                                                 "portal_grab")
STORE = "org.freedesktop.impl.portal.PermissionStore"


def setUpModule():
    global session
    session = unittest.enterModuleContext(Gnome(tray=False))


class Portal(unittest.TestCase):
    def setUp(self):
        self.folder = session.user_dir("grab", 0o755)
        self.addCleanup(shutil.rmtree, self.folder)
        self.permit("yes")

    def permit(self, answer):
        """The store's answer for the program: "yes", "no", or None for none yet."""
        if answer is None:
            session.call(STORE, "/org/freedesktop/impl/portal/PermissionStore", STORE, "DeletePermission",
                         GLib.Variant("(sss)", ("screenshot", "screenshot", HOST_APP)))
        else:
            session.call(STORE, "/org/freedesktop/impl/portal/PermissionStore", STORE, "SetPermission",
                         GLib.Variant("(sbssas)", ("screenshot", True, "screenshot", HOST_APP, [answer])))

    def permission(self):
        answer = session.call(STORE, "/org/freedesktop/impl/portal/PermissionStore", STORE, "Lookup",
                              GLib.Variant("(ss)", ("screenshot", "screenshot")))
        return answer[0].get(HOST_APP) if answer else None

    def probe(self):
        path = session.user_dir("bin", 0o755) + "/portal_grab"
        shutil.copy(PROBE, path)
        return [path, self.folder]

    def grab(self):
        """Runs the probe as the session's user, as a user runs the program."""
        return session.run(self.probe(), as_user=True, env=dict(QT_QPA_PLATFORM="wayland"), text=True)

    def pictures_left(self):
        """Files in the user's folders the portal's picture may have been left in."""
        found = []
        for root, dirs, files in os.walk(session.home):
            dirs[:] = [d for d in dirs if d not in (".cache", ".config", ".local")]
            found += [os.path.join(root, f) for f in files]
        return found + [p for p in ("/tmp/out.png",) if os.path.exists(p)]

    def test_every_monitor_in_the_pixels_gnome_shows_and_no_file_left(self):
        outputs = session.outputs()
        self.assertEqual(sorted(o["scale"] for o in outputs), [1, 2])
        session.move(300, 300)
        before = {o["name"]: session.screenshot(o["name"]) for o in outputs}
        r = self.grab()
        after = {o["name"]: session.screenshot(o["name"]) for o in outputs}
        self.assertEqual(r.returncode, 0, r.stderr)
        for o in outputs:
            with self.subTest(output=o["name"], scale=o["scale"]):
                picture = np.asarray(Image.open(os.path.join(self.folder, o["name"] + ".png")).convert("RGB"))
                self.assertEqual(picture.shape, (o["pixel_height"], o["pixel_width"], 3))
                # The clock in the top bar may turn between the looks: the grab
                # equals the screen before it or after it.
                self.assertTrue((picture == before[o["name"]]).all() or (picture == after[o["name"]]).all(),
                                "%d pixels differ" % (picture != before[o["name"]]).any(axis=2).sum())
        self.assertEqual(self.pictures_left(), [])

    def test_a_refusal_in_the_permission_store_is_a_failure_with_a_reason(self):
        self.permit("no")
        r = self.grab()
        self.assertEqual((r.returncode, r.stderr.strip().splitlines()[-1:]),
                         (2, ["The desktop refused the screenshot"]), r.stderr)
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(self.pictures_left(), [])


    def test_the_first_time_the_shell_asks_and_allowed_once_it_is_not_asked_again(self):
        self.permit(None)
        primary = next(o for o in session.outputs() if o["primary"])
        before = session.screenshot(primary["name"])
        probe = session.spawn("probe", self.probe(), as_user=True, env=dict(QT_QPA_PLATFORM="wayland"))
        h, w = before.shape[:2]
        middle = (slice(h // 3, 2 * h // 3), slice(w // 3, 2 * w // 3))
        wait_for(lambda: (session.screenshot(primary["name"])[middle] != before[middle]).any(),
                 "the shell's question in the middle of the screen")
        self.assertIsNone(probe.poll(), "the grab waits for the answer")
        session.key("Tab")  # from "Deny" to "Allow"
        session.key("Return")
        self.assertEqual(probe.wait(TIMEOUT), 0, session.log("probe"))
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(o["name"] + ".png" for o in session.outputs()))
        self.assertEqual(self.permission(), ["yes"])
        self.assertEqual(self.grab().returncode, 0)


if __name__ == "__main__":
    unittest.main()
