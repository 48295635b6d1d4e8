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
        # The box shows the text's CR LF as line breaks, nothing else of it.
        self.assertEqual(len(texts), 1, texts)
        self.assertRegex(texts[0], r"^Exception \w+ in module tarnpixel at [0-9A-F]{8}\.\n"
                                   r"Cannot create shell notification icon\.\n$")
        self.assertTrue(app.running())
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


if __name__ == "__main__":
    unittest.main()
