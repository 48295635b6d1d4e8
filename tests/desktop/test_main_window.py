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

    def overlay(self):
        d = self.desktop
        return any((g["x"], g["y"], g["width"], g["height"]) == (0, 0, d.width, d.height)
                   for g in map(d.geometry, self.app.windows()) if g)

    def start_selection(self):
        self.app.choose("Выделить область")
        wait_for(self.overlay, "the overlay over the whole desktop")
        self.desktop.move(640, 400)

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
        wait_for(lambda: not self.overlay(), "the overlay to go")  # the editor opens
        wait_for(lambda: d.cursor_name() == "left_ptr", "the arrow after the selection")

    def test_close_request_while_the_overlay_is_up_only_hides_it(self):
        self.start_selection()
        # The window manager's close for the focused window, as the user asks it.
        self.desktop.xdotool("key", "alt+F4")
        wait_for(self.idle, "the overlay to go")
        self.assertTrue(self.app.running(), self.app.output())
        # The program goes on: the next selection comes up as before.
        self.start_selection()
        self.desktop.xdotool("key", "alt+F4")
        wait_for(self.idle, "the overlay to go again")


if __name__ == "__main__":
    unittest.main()
