"""The icon under a StatusNotifier host, which draws the item's menu itself
from what the program exports over D-Bus."""

import unittest

from desktop import Desktop, wait_for
from test_select import overlay
from test_tray import MENU


class StatusNotifier(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop(tray="sni"))
        self.app = self.desktop.start_app()
        self.app.wait_idle()

    def test_host_shows_the_menu_with_its_states_and_the_tool_tip(self):
        # The tool tip, as the host took it.
        self.assertEqual({i["description"] for i in self.desktop.sni_items()}, {"tarnpixel"})
        menu = self.app.open_menu()
        items = [(i["name"], "sensitive" in i["states"]) for i in menu["children"]]
        self.assertEqual(items, MENU)
        # Our own menu stays closed: the host's is the only one.
        self.assertEqual(self.app.windows(), [])

    def test_choosing_select_area_puts_up_the_overlay(self):
        d = self.desktop
        self.app.choose("Выделить область")
        wait_for(lambda: overlay(self.app), "the overlay")
        d.move(500, 300)
        d.press()
        d.move(600, 420)
        d.release()
        wait_for(lambda: overlay(self.app) is None, "the overlay to go")
        self.assertTrue(self.app.running(), self.app.output())


if __name__ == "__main__":
    unittest.main()
