"""The icon under a StatusNotifier host, which draws the item's menu itself
from what the program exports over D-Bus, and shows the balloon through the
desktop's notification service."""

import os
import socket
import unittest

from desktop import Desktop, walk, wait_for
from test_select import editor, open_editor
from test_send import BALLOON, ScriptedPeer, free_port, loopback_binary, ok
from test_tray import MENU


def menu_states(menu):
    return [(i["name"], "sensitive" in i["states"]) for i in menu["children"]]


class StatusNotifier(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop(tray="sni"))
        self.app = self.desktop.start_app()
        self.app.wait_idle()

    def test_host_shows_the_menu_with_its_states_and_the_tool_tip(self):
        # The tool tip, as the host took it.
        self.assertEqual({i["description"] for i in self.desktop.sni_items()}, {"tarnpixel"})
        menu = self.app.open_menu()
        self.assertEqual(menu_states(menu), MENU)
        # Our own menu stays closed: the host's is the only one.
        self.assertEqual(self.app.windows(), [])

    def test_choosing_select_area_puts_up_the_overlay(self):
        d = self.desktop
        self.app.choose("Выделить область")
        wait_for(self.app.overlay, "the overlay")
        d.move(500, 300)
        d.press()
        d.move(600, 420)
        d.release()
        wait_for(lambda: self.app.overlay() is None, "the overlay to go")
        self.assertTrue(self.app.running(), self.app.output())

    def test_menu_states_follow_the_editor(self):
        d = self.desktop
        window = open_editor(self.app)
        greyed = [(caption, on and caption != "Выделить область") for caption, on in MENU]
        for expected, what in [(greyed, "with the editor open"), (MENU, "after the editor closed")]:
            with self.subTest(what):
                self.app.open_menu()
                # The host takes changes as they are announced; wait for them.
                wait_for(lambda: menu_states(d.sni_menu() or dict(children=[])) == expected,
                         "the host's menu %s: %s" % (what, expected))
                d.xdotool("key", "Escape")
                wait_for(lambda: d.sni_menu() is None, "the host's menu to close")
                if editor(self.app):
                    d.xdotool("windowactivate", "--sync", window)
                    d.xdotool("key", "alt+F4")
                    wait_for(lambda: editor(self.app) is None and self.app.windows() == [],
                             "the editor to close")

    def test_icon_and_menu_come_back_when_the_host_restarts(self):
        # As when the desktop shell restarts: the watcher goes with the host.
        d = self.desktop
        for name in ("sni-host", "sni-watcher"):
            proc = next(p for n, p in reversed(d.procs) if n == name)
            proc.terminate()
            proc.wait(20)
        wait_for(lambda: d.bus_owner_pid("org.kde.StatusNotifierWatcher") is None, "the watcher to go")
        d.start_sni_host()
        self.app.wait_idle()
        self.assertEqual({i["description"] for i in d.sni_items()}, {"tarnpixel"})
        self.assertEqual(menu_states(self.app.open_menu()), MENU)
        self.assertTrue(self.app.running(), self.app.output())


class Balloon(unittest.TestCase):
    def test_the_balloon_goes_to_the_notification_service(self):
        d = self.enterContext(Desktop(tray="sni"))
        d.start_notifications()
        port = free_port()
        peer = ScriptedPeer(port, ok(b"http://pictures.example/1.jpg"))
        self.addCleanup(peer.close)
        # Wakes its thread from accept() at once.
        self.addCleanup(peer.sock.shutdown, socket.SHUT_RDWR)
        tmp = os.path.join(d.tmp, "t")
        os.mkdir(tmp)
        app = d.start_app({"TARNPIXEL_TEST_UPLOAD_URL": "http://127.0.0.1:%d/ppost.php" % port,
                           "TMPDIR": tmp}, path=loopback_binary())
        app.wait_idle()
        open_editor(app)
        tree = wait_for(lambda: d.atspi(app.pid), "the editor's AT-SPI tree")
        button = next(n for n in walk(tree) if n["role"] == "push button" and n["name"] == "Отправить"
                      and "showing" in n["states"])
        x, y, w, h = button["extents"]
        d.move(x + w // 2, y + h // 2)
        d.click(1)
        notes = wait_for(d.notifications, "the balloon")
        # At normal urgency: GNOME shows no banner for a low one.
        self.assertEqual([(n["summary"], n["body"], n["icon"], n["timeout"], n["hints"].get("urgency"))
                          for n in notes], [(*BALLOON, "", 3000, 1)])
        self.assertEqual(len(peer.requests), 1)
        # "Послать на сервер" stays choosable from now on, in the host's menu too.
        wait_for(lambda: editor(app) is None and app.windows() == [], "the editor to close")
        sent = [(caption, on or caption == "Послать на сервер") for caption, on in MENU]
        app.open_menu()
        wait_for(lambda: menu_states(d.sni_menu() or dict(children=[])) == sent,
                 "the host's menu after the send: %s" % sent)


if __name__ == "__main__":
    unittest.main()
