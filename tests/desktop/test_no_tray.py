"""Start-up without a tray host is fatal: the application error box, then exit code 1."""

import unittest

from desktop import Desktop, wait_for, walk


class NoTrayHost(unittest.TestCase):
    def test_error_box_then_exit_code_1(self):
        d = self.enterContext(Desktop(tray=False))
        app = d.start_app()

        def box():
            tree = d.atspi(app.pid)
            return tree and [n for n in tree["children"]
                             if n["name"] == "Application Error" and "showing" in n["states"]]
        box = wait_for(box, "the Application Error box")[0]
        texts = [n["name"] for n in walk(box) if n["role"] == "label"]
        self.assertEqual(len(texts), 1, texts)
        self.assertRegex(texts[0], r"^Exception \w+ in module tarnpixel at [0-9A-F]{8}\.\r?\n"
                                   r"Cannot create shell notification icon\.\r?\n?$")
        self.assertTrue(app.running())
        # The box is a real window on the screen, and the only one.
        (wid,) = app.windows()
        self.assertEqual(d.title(wid), "Application Error")

        (ok,) = [n for n in walk(box) if n["role"] == "push button"]
        self.assertEqual(ok["name"], "OK")
        x, y, w, h = ok["extents"]
        d.move(x + w // 2, y + h // 2)
        d.click(1)
        self.assertEqual(app.wait(), 1)
        self.assertEqual(d.tray_icons(), [])


if __name__ == "__main__":
    unittest.main()
