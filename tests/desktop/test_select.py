"""tarnpixel-select, the command for the desktop's Print key: its options, a
selection started in the running instance, the bus name passing on to the next
instance, refusals while the program is busy (an upload, a modal box), and an
instance started when none runs.

python3 test_select.py [Options | Running | PrintKey | WithoutBus | NoInstance | StartOnce | DuringUpload
    | ModalBox]
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import test_send
from desktop import HERE, TIMEOUT, Desktop, _marked_pids, binary, wait_for
from test_editor import SWATCH_CENTRE

SERVICE = "org.tarnpixel.Tarnpixel"
START_TURN = "org.tarnpixel.Tarnpixel.StartTurn"  # selectors queue for it to start the program
# Its own wait for its turn and for a started instance is 10 s each, the answer's 45 s.
SELECT_TIMEOUT = 65 + TIMEOUT
SELECTING = (1, "", "tarnpixel-select: tarnpixel is already selecting an area\n")
USAGE = "Usage: tarnpixel-select [--help | --version]\n"

WRONG_USAGE = [  # arguments, the line before the usage on stderr
    (["--verbose"], "unknown option '--verbose'"),
    (["-h"], "unknown option '-h'"),
    (["now"], "unexpected argument 'now'"),
    (["--help", "--version"], "one option at a time"),
    (["--version", "-"], "unknown option '-'"),
]


def select_binary():
    path = os.environ.get("TARNPIXEL_SELECT")
    if not path:
        path = os.path.join(HERE, "..", "..", "build", "tarnpixel-select")
    return os.path.abspath(path)


def run_select(env, args=(), program=None):
    """Runs tarnpixel-select to its end: (exit code, stdout, stderr). Output
    goes through files: an instance it starts keeps them open."""
    with tempfile.TemporaryDirectory() as tmp:
        out, err = os.path.join(tmp, "out"), os.path.join(tmp, "err")
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen([program or select_binary(), *args], env=env,
                                    stdin=subprocess.DEVNULL, stdout=o, stderr=e)
            try:
                code = proc.wait(SELECT_TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise AssertionError("tarnpixel-select did not end") from None
        with open(out, errors="replace") as o, open(err, errors="replace") as e:
            return code, o.read(), e.read()


def editor(app):
    """The editor's window, while it is on the screen, or None."""
    for wid in app.windows():
        if app.desktop.title(wid) == "Редактирование":
            return wid
    return None


def watch_main_window(app):
    """Starts noting what happens to the main window (xev); returns a function
    that gives the events so far, once every earlier request has taken effect."""
    d = app.desktop
    (wid,) = d.run(["xdotool", "search", "--all", "--pid", str(app.pid),
                    "--name", r"^Tarnpixel\(.+\)$"]).stdout.split()
    d._spawn("xev", ["stdbuf", "-oL", "xev", "-id", wid, "-event", "structure", "-event", "property"])

    def listening():
        # A property change of our own shows once xev has selected the events.
        d.run(["xprop", "-id", wid, "-f", "_TARNPIXEL_TEST", "8s", "-set", "_TARNPIXEL_TEST", "x"])
        return "_TARNPIXEL_TEST" in d._log("xev")
    wait_for(listening, "xev on the main window")

    def events():
        # The window manager takes requests in order: once a window opened now
        # is on the screen, what the program asked for before has been done.
        note = d._spawn("xmessage", ["xmessage", "-title", "after the request", "-geometry", "+600+300", "now"])
        wait_for(lambda: d.run(["xdotool", "search", "--onlyvisible", "--name", "^after the request$"]).stdout,
                 "a window of another program")
        note.kill()
        note.wait()
        return [e.strip() for e in d._log("xev").split("\n\n") if e.strip() and "_TARNPIXEL_TEST" not in e]
    return events


def open_editor(app):
    """Selects an area through the tray menu; returns the editor's window."""
    d = app.desktop
    app.choose("Выделить область")
    wait_for(app.overlay, "the overlay")
    d.move(300, 200)
    d.press()
    d.move(420, 290)
    d.release()
    return wait_for(lambda: editor(app), "the editor")


def app_env(desktop):
    """What an instance started by tarnpixel-select needs for the fixture."""
    return dict(desktop.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")


class Options(unittest.TestCase):
    def test_options_outputs_and_exit_codes(self):
        # No bus, no display: none is needed to answer these.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        code, usage, err = run_select(env, ["--help"])
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(usage.startswith(USAGE), usage)
        self.assertIn("Print", usage)
        version = os.environ.get("TARNPIXEL_VERSION", "1.0.3")
        self.assertEqual(run_select(env, ["--version"]), (0, "tarnpixel-select %s\n" % version, ""))
        for args, line in WRONG_USAGE:
            with self.subTest(args=args):
                self.assertEqual(run_select(env, args), (2, "", "tarnpixel-select: %s\n%s" % (line, usage)))

    def test_without_a_session_bus_it_says_why_and_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "none"))
            code, out, err = run_select(env)
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("tarnpixel-select: no D-Bus session bus: "), err)


class Running(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop())
        self.app = self.desktop.start_app()
        self.app.wait_idle()

    def test_select_puts_up_the_overlay_of_the_running_instance(self):
        d = self.desktop
        self.assertEqual(d.bus_owner_pid(SERVICE), self.app.pid)
        code, out, err = run_select(app_env(d))
        self.assertEqual((code, out, err), (0, "", ""))
        wait_for(self.app.overlay, "the overlay")
        # The same overlay as the tray item's: a drag and release ends it.
        d.move(200, 200)
        d.press()
        d.move(300, 260)
        d.release()
        wait_for(lambda: self.app.overlay() is None, "the overlay to go")
        self.assertTrue(self.app.running(), self.app.output())

    def test_with_the_editor_open_it_does_nothing(self):
        d = self.desktop
        window = open_editor(self.app)
        main_window_events = watch_main_window(self.app)
        # The menu's rows as drawn, since the states AT-SPI reports for it can
        # be stale. Opening it has the program take in all it was sent so far.
        states = test_send.Road.menu_states(self)
        self.assertFalse(states["Выделить область"], states)
        before = main_window_events()
        code, out, err = run_select(app_env(d))
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertEqual(test_send.Road.menu_states(self), states)
        # Not a thing happened to the main window, not even for a moment.
        self.assertEqual(main_window_events(), before)
        self.assertIsNone(self.app.overlay())
        self.assertEqual(editor(self.app), window)

    def test_requests_while_the_overlay_is_up_are_refused_and_leave_it_as_it_is(self):
        d = self.desktop
        x1, y1, x2, y2 = 300, 200, 460, 330
        want = d.screenshot()[y1:y2, x1:x2].copy()
        self.assertEqual(run_select(app_env(d)), (0, "", ""))
        overlay = self.app.wait_overlay()
        answers = [None] * 12
        # All at once, as a held Print key repeats.
        calls = [threading.Thread(target=lambda i=i: answers.__setitem__(i, run_select(app_env(d))))
                 for i in range(len(answers))]
        for call in calls:
            call.start()
        for call in calls:
            call.join()
        self.assertEqual(answers, [(1, "", "tarnpixel-select: tarnpixel is already selecting an area\n")]
                         * len(answers))
        self.assertEqual(self.app.overlay(), overlay)
        # The picture is the screen as it was before the overlay, not the overlay
        # taken again and darkened once more.
        d.move(x1, y1)
        d.press()
        d.move(x2, y2)
        d.release()
        window = wait_for(lambda: editor(self.app), "the editor")
        test_send.Road.find_picture(self, window, want)

    def test_the_service_offers_one_method_without_arguments(self):
        d = self.desktop

        def gdbus(*args):
            return d.run(["gdbus", *args[:1], "--session", "--dest", SERVICE, *args[1:]])
        xml = gdbus("introspect", "--xml", "--object-path", "/org/tarnpixel/Tarnpixel").stdout
        ours = xml[xml.index('<interface name="%s">' % SERVICE):]
        ours = ours[:ours.index("</interface>")]
        self.assertEqual(re.findall(r"<(method|property|signal) name=\"(\w+)\"", ours), [("method", "SelectArea")])
        self.assertNotIn("<arg", ours)
        # Nothing else answers: arguments, other objects, properties.
        calls = [
            ("/org/tarnpixel/Tarnpixel", SERVICE + ".SelectArea", "1"),
            ("/org/tarnpixel/Tarnpixel", SERVICE + ".Quit"),
            ("/", SERVICE + ".SelectArea"),
            ("/org/tarnpixel/Tarnpixel", "org.freedesktop.DBus.Properties.Set", SERVICE, "Selecting",
             "<true>"),
        ]
        for path, method, *args in calls:
            with self.subTest(method=method, path=path, args=args):
                r = gdbus("call", "--object-path", path, "--method", method, *args)
                self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIsNone(self.app.overlay())
        self.assertTrue(self.app.running(), self.app.output())

    def test_a_second_instance_takes_the_name_over_when_the_first_ends(self):
        d = self.desktop
        second = d.start_app()
        second.wait_idle()
        self.assertEqual(d.bus_owner_pid(SERVICE), self.app.pid)
        code, _, err = run_select(app_env(d))
        self.assertEqual((code, err), (0, ""))
        wait_for(self.app.overlay, "the first instance's overlay")
        self.assertIsNone(second.overlay())
        self.assertTrue(second.running(), second.output())
        # The first gives the name up as it ends, before its process is gone.
        self.app.proc.terminate()
        self.assertEqual(self.app.wait(), 0, self.app.output())
        self.assertEqual(d.bus_owner_pid(SERVICE), second.pid)
        self.assertEqual(run_select(app_env(d)), (0, "", ""))
        wait_for(second.overlay, "the second instance's overlay")
        self.assertEqual(d.bus_owner_pid(SERVICE), second.pid, "a third instance was started")


class PrintKey(unittest.TestCase):
    def test_print_bound_in_openbox_as_the_readme_says(self):
        with open(os.path.join(HERE, "..", "..", "README.md")) as f:
            binding = re.search(r"<keybind key=\"Print\">.*?</keybind>", f.read(), re.S).group(0)
        binding = binding.replace("<command>tarnpixel-select<", "<command>%s<" % select_binary())
        with open("/etc/xdg/openbox/rc.xml") as f:
            rc = f.read().replace("<keyboard>", "<keyboard>\n" + binding, 1)
        with Desktop(openbox_rc=rc) as d:
            app = d.start_app()
            app.wait_idle()
            d.xdotool("key", "Print")
            wait_for(app.overlay, "the overlay after Print")


class WithoutBus(unittest.TestCase):
    def test_the_program_runs_as_before_without_a_session_bus(self):
        with Desktop() as d:
            app = d.start_app({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(d.tmp, "none")})
            icon, x, y, w, h = app.wait_idle()
            # No AT-SPI either without the bus: find the menu by its window,
            # and "Выход", the last of its five rows, by place.
            d.move(x + w // 2, y + h // 2)
            d.click(3)

            def menu():
                for wid in app.windows():
                    g = d.geometry(wid)
                    if g and g["viewable"] and g["override_redirect"] and wid != int(icon, 16):
                        return g
                return None
            g = wait_for(menu, "the tray menu's window")
            d.move(g["x"] + g["width"] // 2, g["y"] + g["height"] * 9 // 10)
            d.click(1)
            self.assertEqual(app.wait(), 0, app.output())


class NoInstance(unittest.TestCase):
    def started(self, d, log):
        pid = wait_for(lambda: d.bus_owner_pid(SERVICE), "the started instance on the bus")
        return d.adopt_app(pid, log)

    def test_starts_an_instance_and_puts_up_its_overlay(self):
        # From beside tarnpixel-select, else from the PATH.
        for where in ("beside", "path"):
            with self.subTest(where), Desktop() as d, tempfile.TemporaryDirectory() as tmp:
                program, env = select_binary(), app_env(d)
                if where == "path":
                    program = shutil.copy(select_binary(), tmp)
                    env["PATH"] = os.path.dirname(binary()) + os.pathsep + env.get("PATH", "")
                code, out, err = run_select(env, program=program)
                self.assertEqual((code, out), (0, ""), err)
                self.assertNotIn("tarnpixel-select:", err)
                app = self.started(d, os.devnull)
                self.assertEqual(os.path.realpath("/proc/%d/exe" % app.pid), os.path.realpath(binary()))
                app.tray_icon()
                wait_for(app.overlay, "the overlay of the started instance")

    def test_the_started_program_holds_none_of_the_callers_descriptors(self):
        # As x=$(tarnpixel-select) or tarnpixel-select 2>&1 | cat: the caller reads
        # to the end of the output, and holds one more descriptor open.
        with Desktop() as d:
            extra, extra_end = os.pipe()
            self.addCleanup(os.close, extra)
            proc = subprocess.Popen([select_binary()], env=app_env(d), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(extra_end,))
            os.close(extra_end)
            ends = {"standard output": proc.stdout.fileno(), "standard error": proc.stderr.fileno(),
                    "other descriptor": extra}
            pipes = {"pipe:[%d]" % os.fstat(fd).st_ino for fd in ends.values()}
            self.assertEqual(proc.wait(SELECT_TIMEOUT), 0)
            # Once it has ended, what the caller reads is at its end: nothing else holds
            # a writing end.
            for what, fd in ends.items():
                os.set_blocking(fd, False)
                try:
                    self.assertEqual(os.read(fd, 4096), b"", what)
                except BlockingIOError:
                    self.fail("the caller's %s stays open while the program started runs" % what)
            proc.stdout.close()
            proc.stderr.close()
            app = self.started(d, os.devnull)
            fds = "/proc/%d/fd" % app.pid
            held = {int(fd): os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)}
            self.assertEqual([held[fd] for fd in (0, 1, 2)], ["/dev/null"] * 3)
            self.assertEqual(set(held.values()) & pipes, set())
            # Nor its terminal: a session of its own.
            self.assertNotEqual(os.getsid(app.pid), os.getsid(0))
            app.wait_overlay()

    def test_when_it_cannot_be_started_it_says_why_and_fails(self):
        cases = [  # what stands beside tarnpixel-select (none on the PATH), what it says
            (None, "tarnpixel is not running, and no tarnpixel program was found"),
            ("#!/bin/sh\nexit 0\n",
             "tarnpixel was started but did not come up on the session bus within 10 s"),
        ]
        with Desktop(tray=False) as d:
            for beside, message in cases:
                with self.subTest(message), tempfile.TemporaryDirectory() as tmp:
                    program = shutil.copy(select_binary(), tmp)
                    if beside:
                        with open(os.path.join(tmp, "tarnpixel"), "w") as f:
                            f.write(beside)
                        os.chmod(os.path.join(tmp, "tarnpixel"), 0o755)
                    env = dict(d.env, PATH="/usr/bin:/bin")
                    code, out, err = run_select(env, program=program)
                    self.assertEqual((code, out, err), (1, "", "tarnpixel-select: %s\n" % message))


def programs(desktop):
    """The pids of the tarnpixel processes running on the desktop."""
    ours = os.path.realpath(binary())
    found = []
    for pid in _marked_pids(desktop.marker):
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == ours:
                found.append(pid)
        except OSError:
            pass
    return found


def run_selects(env, count, apart=0.0):
    """Runs tarnpixel-select `count` times side by side, each started `apart`
    seconds after the one before; returns a function that waits for their ends
    and gives what run_select gives for each."""
    answers = [None] * count
    calls = [threading.Thread(target=lambda i=i: answers.__setitem__(i, run_select(env))) for i in range(count)]
    for call in calls:
        call.start()
        time.sleep(apart)

    def ends():
        for call in calls:
            call.join()
        return answers
    return ends


class StartOnce(unittest.TestCase):
    def test_however_many_calls_come_at_once_one_program_runs(self):
        cases = [  # what, calls, seconds between them, tray host there before
            ("ten at once, while the program they start waits for a tray", 10, 0.0, False),
            ("two 40 ms apart", 2, 0.04, True),
        ]
        for what, count, apart, tray in cases:
            with self.subTest(what), Desktop(tray=tray) as d:
                ends = run_selects(app_env(d), count, apart)
                pid = wait_for(lambda: d.bus_owner_pid(SERVICE), "the started program on the bus")
                if not tray:
                    # Every selector is past its turn at starting one: it waits for
                    # the program's answer.
                    wait_for(lambda: d.bus_owner_pid(START_TURN) is None, "the selectors' turns to end")
                    self.assertEqual(programs(d), [pid])
                    d.start_tray()
                answers = ends()
                # The first request taken puts the overlay up; the others find it up.
                self.assertEqual(sorted(answers), [(0, "", "")] + [SELECTING] * (count - 1))
                app = d.adopt_app(pid, os.devnull)
                app.wait_overlay()
                self.assertEqual(programs(d), [pid])

    def test_a_program_ended_while_it_starts_says_so_to_the_request_waiting(self):
        with Desktop(tray=False) as d:
            ends = run_selects(app_env(d), 1)
            pid = wait_for(lambda: d.bus_owner_pid(SERVICE), "the started program on the bus")
            wait_for(lambda: d.bus_owner_pid(START_TURN) is None, "the selector's turn to end")
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(ends(), [(1, "", "tarnpixel-select: tarnpixel is ending\n")])
            wait_for(lambda: not programs(d), "the program to end")


class HeldPeer(test_send.ScriptedPeer):
    """A scripted peer that takes each request, then answers only while `go` is
    set (it is at first)."""

    def __init__(self, port, reply):
        self.go = threading.Event()
        self.go.set()
        super().__init__(port, reply)

    @property
    def reply(self):  # read once the request is in
        self.go.wait(3 * TIMEOUT)
        return self._reply

    @reply.setter
    def reply(self, value):
        self._reply = value


class Busy:
    """The build that posts to a port of the test's, with the road to the
    upload of test_send (its helpers are taken over below)."""

    def setUp(self):
        d = self.desktop = self.enterContext(Desktop())
        self.port = test_send.free_port()
        self.tmpdir = os.path.join(d.tmp, "t")
        os.mkdir(self.tmpdir)
        self.temp_file = self.tmpdir + "//tarnpixel.jpg"
        self.app = d.start_app({"TARNPIXEL_TEST_UPLOAD_URL": "http://127.0.0.1:%d/ppost.php" % self.port,
                                "TMPDIR": self.tmpdir}, path=test_send.loopback_binary())
        self.icon = self.app.wait_idle()

    def refused(self, reason):
        self.assertEqual(run_select(app_env(self.desktop)), (1, "", "tarnpixel-select: %s\n" % reason))

    def nothing_came_of_it(self, main_window_events, before):
        """Once the program has handled all it was sent (an AT-SPI query goes
        through its loop after them), a request it kept would have put up the
        overlay."""
        self.assertTrue(self.desktop.atspi(self.app.pid))
        self.assertEqual(main_window_events(), before)
        self.assertIsNone(self.app.overlay())

    def carried_out_again(self):
        self.assertEqual(run_select(app_env(self.desktop)), (0, "", ""))
        self.app.wait_overlay()


for _name in ("select", "find_picture", "draw_stroke", "send_button", "click_send", "click_at", "road",
              "window_titled", "error_box", "close_error_box", "wait_success"):
    setattr(Busy, _name, getattr(test_send.Road, _name))


class DuringUpload(Busy, unittest.TestCase):
    def test_refused_at_once_and_never_carried_out_later(self):
        peer = HeldPeer(self.port, test_send.ok(b"http://127.0.0.1/a.jpg"))
        self.addCleanup(peer.close)
        self.addCleanup(peer.go.set)
        editor, _ = self.road()
        self.wait_success(editor)
        # "Послать на сервер" with the editor closed, where a selection would come up.
        with open(test_send.PICTURE, "rb") as f, open(self.temp_file, "wb") as out:
            out.write(f.read())
        peer.go.clear()
        self.app.choose("Послать на сервер")
        wait_for(lambda: len(peer.requests) == 2, "the second upload at the server")
        main_window_events = watch_main_window(self.app)
        before = main_window_events()
        self.refused("tarnpixel is sending a picture")
        peer.go.set()
        wait_for(lambda: not os.path.exists(self.temp_file), "the upload to end")
        self.nothing_came_of_it(main_window_events, before)
        self.carried_out_again()


class ModalBox(Busy, unittest.TestCase):
    def test_refused_while_an_error_box_or_the_colour_dialog_is_open(self):
        d = self.desktop
        editor, _ = self.road()  # nothing listens: the error box
        wait_for(self.error_box, "the error box")
        self.refused("tarnpixel shows an error box")
        self.close_error_box()

        g = d.geometry(editor)
        d.move(g["x"] + SWATCH_CENTRE[0], g["y"] + SWATCH_CENTRE[1])
        d.click(1)
        dialog = wait_for(lambda: self.window_titled("Select Color"), "the colour dialog")
        self.refused("tarnpixel shows its colour dialog")
        wait_for(lambda: d.run(["xdotool", "getactivewindow"]).stdout.strip() == str(dialog),
                 "the colour dialog to have the focus")
        d.xdotool("key", "Escape")
        wait_for(lambda: self.window_titled("Select Color") is None, "the colour dialog to close")
        # Nothing to refuse: with the editor open the request does nothing, as ever.
        self.assertEqual(run_select(app_env(d)), (0, "", ""))

        # The error box of "Послать на сервер" with the editor closed, where a
        # selection would come up under the box.
        d.close_request(editor)
        self.app.wait_idle()
        self.app.choose("Послать на сервер")
        wait_for(self.error_box, "the error box")
        main_window_events = watch_main_window(self.app)
        before = main_window_events()
        self.refused("tarnpixel shows an error box")
        self.close_error_box()
        self.nothing_came_of_it(main_window_events, before)
        self.carried_out_again()


if __name__ == "__main__":
    unittest.main()
