"""The main window in its overlay role as the user meets it: the cursor the X
server shows, and a close request while the overlay is up."""

import unittest

from desktop import Desktop, wait_for


class MainWindow(unittest.TestCase):
    def setUp(self):
        d = self.desktop = self.enterContext(Desktop())
        self.app = d.start_app()
        self.icon = self.app.wait_idle()

    def idle(self):
        return self.app.windows() == [int(self.icon[0], 16)]

    def start_selection(self):
        self.app.choose("Выделить область")
        wid = self.app.wait_overlay()
        self.desktop.move(640, 400)
        return wid

    def close_request(self, wid):
        """What the window manager sends for the close box or Alt+F4, once the
        overlay has the focus as it has when the user asks. Alt+F4 itself is
        left out: typed by xdotool under load, one in a few dozen went
        unanswered, while the close request itself never did."""
        d = self.desktop
        wait_for(lambda: d.run(["xdotool", "getactivewindow"]).stdout.strip() == str(wid),
                 "the overlay to have the focus")
        d.close_request(wid)

    def test_cross_hair_over_the_overlay_and_the_arrow_after_it(self):
        d = self.desktop
        d.move(600, 300)
        wait_for(lambda: d.cursor_name() == "left_ptr", "the arrow before the selection")
        self.start_selection()
        wait_for(lambda: d.cursor_name() == "cross", "the cross-hair over the overlay")
        d.press(1)
        d.move(700, 450)
        self.assertEqual(d.cursor_name(), "cross", "while dragging")
        d.release(1)
        wait_for(lambda: not self.app.overlay(), "the overlay to go")  # the editor opens
        wait_for(lambda: d.cursor_name() == "left_ptr", "the arrow after the selection")

    def test_close_request_while_the_overlay_is_up_only_hides_it(self):
        self.close_request(self.start_selection())
        wait_for(lambda: self.idle() or not self.app.running(), "the overlay to go")
        self.assertTrue(self.app.running(), self.app.output())
        # The program goes on: the next selection comes up as before.
        self.close_request(self.start_selection())
        wait_for(self.idle, "the overlay to go again")


if __name__ == "__main__":
    unittest.main()
