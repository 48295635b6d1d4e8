"""A clipboard manager for the test desktop: clipboard_manager.py MODE LOGFILE.

Owns the CLIPBOARD_MANAGER selection. A program that owns CLIPBOARD and asks
it to convert CLIPBOARD_MANAGER to SAVE_TARGETS (as it exits) is served as
MODE says:
  multiple  fetch the owner's targets in one MULTIPLE request, as the GNOME
            and Xfce managers do, then take CLIPBOARD over and serve the copy
  single    the same, one request per target
  refuse    answer the request with None at once
  silent    never answer
The targets fetched are the ones the request's property lists, else those the
owner names under TARGETS, less the side-effect and special ones. The bytes are
kept as they come, with their type and format. MULTIPLE is used only when the
owner names it under TARGETS; else each target is fetched alone.

Appends one JSON line per step to LOGFILE: {"request": ...} for each
SAVE_TARGETS request, {"targets": [names]} for what the owner names under
TARGETS, {"saved": {target: [type, format, hex bytes]}} once it has taken
CLIPBOARD over, {"refused": ...} when it answers None, {"waited": seconds}
once the window that asked is gone, counted from its request. Prints "ready"
once it owns CLIPBOARD_MANAGER.
"""

import ctypes
import json
import sys
import time

from desktop import _PROTOTYPES

DESTROY_NOTIFY, SELECTION_CLEAR, SELECTION_REQUEST, SELECTION_NOTIFY = 17, 29, 30, 31
STRUCTURE_NOTIFY_MASK = 1 << 17
NONE, CURRENT_TIME, ANY_PROPERTY_TYPE, INPUT_ONLY = 0, 0, 0, 2
XA_ATOM = 4
PROP_MODE_REPLACE = 0
NOT_SAVED = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_PROPERTY",
             "INSERT_SELECTION", "PIXMAP", "INCR"}


class _SelectionRequest(ctypes.Structure):  # XSelectionRequestEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class _Selection(ctypes.Structure):  # XSelectionEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong),
                ("pad", ctypes.c_long * 15)]  # to the size of XEvent


class _DestroyWindow(ctypes.Structure):  # XDestroyWindowEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _SelectionClear(ctypes.Structure):  # XSelectionClearEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


_P, _ULONG, _INT, _LONG = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long
_MORE = [
    ("XNextEvent", _INT, [_P, _P]),
    ("XSetSelectionOwner", _INT, [_P, _ULONG, _ULONG, _ULONG]),
    ("XConvertSelection", _INT, [_P, _ULONG, _ULONG, _ULONG, _ULONG, _ULONG]),
    ("XChangeProperty", _INT, [_P, _ULONG, _ULONG, _ULONG, _INT, _INT, _P, _INT]),
    ("XGetWindowProperty", _INT, [_P, _ULONG, _ULONG, _LONG, _LONG, _INT, _ULONG,
                                  ctypes.POINTER(_ULONG), ctypes.POINTER(_INT), ctypes.POINTER(_ULONG),
                                  ctypes.POINTER(_ULONG), ctypes.POINTER(_P)]),
    ("XGetAtomName", _P, [_P, _ULONG]),
    ("XSetErrorHandler", _P, [_P]),
    ("XSelectInput", _INT, [_P, _ULONG, _LONG]),
]
_ERROR_HANDLER = ctypes.CFUNCTYPE(_INT, _P, _P)


class Manager:
    def __init__(self, mode, log_path):
        self.mode = mode
        self.log = open(log_path, "a")
        self.x = ctypes.CDLL("libX11.so.6")
        for name, result, arguments in _PROTOTYPES + _MORE:
            function = getattr(self.x, name)
            function.restype, function.argtypes = result, arguments
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("cannot open the display")
        # A requestor may be gone by the time we answer it: Xlib's default ends the process.
        self.ignore_errors = _ERROR_HANDLER(lambda display, error: 0)
        self.x.XSetErrorHandler(ctypes.cast(self.ignore_errors, _P))
        self.window = self.x.XCreateWindow(self.dpy, self.x.XDefaultRootWindow(self.dpy), -1, -1, 1, 1, 0,
                                           0, INPUT_ONLY, None, 0, None)
        self.saved = {}       # target atom: (type atom, format, bytes), while CLIPBOARD is ours
        self.request = None   # the SAVE_TARGETS request being served
        self.wanted = []      # targets still to fetch for it
        self.fetched = {}
        self.owner_targets = []  # what the owner named under TARGETS
        self.asked = {}       # requestor window: when it asked, until it is gone

    def atom(self, name):
        return self.x.XInternAtom(self.dpy, name.encode(), 0)

    def name(self, atom):
        if atom == NONE:
            return "None"
        p = self.x.XGetAtomName(self.dpy, atom)
        name = ctypes.cast(p, ctypes.c_char_p).value.decode()
        self.x.XFree(p)
        return name

    def note(self, record):
        self.log.write(json.dumps(record) + "\n")
        self.log.flush()

    def run(self):
        self.x.XSetSelectionOwner(self.dpy, self.atom("CLIPBOARD_MANAGER"), self.window, CURRENT_TIME)
        if self.x.XGetSelectionOwner(self.dpy, self.atom("CLIPBOARD_MANAGER")) != self.window:
            sys.exit("CLIPBOARD_MANAGER is taken")
        print("ready", flush=True)
        event = _Selection()
        while True:
            self.x.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type == SELECTION_REQUEST:
                self.requested(ctypes.cast(ctypes.byref(event), ctypes.POINTER(_SelectionRequest)).contents)
            elif event.type == SELECTION_NOTIFY:
                self.converted(event)
            elif event.type == DESTROY_NOTIFY:
                gone = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_DestroyWindow)).contents.window
                if gone in self.asked:
                    self.note({"waited": time.monotonic() - self.asked.pop(gone)})
            elif event.type == SELECTION_CLEAR:
                clear = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_SelectionClear)).contents
                if clear.selection == self.atom("CLIPBOARD"):
                    self.saved = {}
            self.x.XFlush(self.dpy)

    # ---- properties -----------------------------------------------------

    def get_property(self, window, prop, delete=False):
        """(type, format, items) of the property, or None if there is none;
        items are bytes for format 8, else a list of numbers."""
        kind, fmt, n, after, data = _ULONG(), _INT(), _ULONG(), _ULONG(), _P()
        if self.x.XGetWindowProperty(self.dpy, window, prop, 0, 0x1FFFFFFF, int(delete), ANY_PROPERTY_TYPE,
                                     ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n),
                                     ctypes.byref(after), ctypes.byref(data)) != 0:
            return None
        try:
            if kind.value == NONE:
                return None
            if fmt.value == 8:
                return kind.value, 8, ctypes.string_at(data, n.value)
            # Xlib hands 16- and 32-bit items over as C shorts and longs.
            item = ctypes.c_short if fmt.value == 16 else ctypes.c_long
            return kind.value, fmt.value, list((item * n.value).from_address(data.value))
        finally:
            if data.value:
                self.x.XFree(data)

    def set_property(self, window, prop, kind, fmt, items):
        if fmt == 8:
            buf, n = ctypes.create_string_buffer(items, len(items)), len(items)
        else:
            buf, n = (ctypes.c_long * len(items))(*items), len(items)
        self.x.XChangeProperty(self.dpy, window, prop, kind, fmt, PROP_MODE_REPLACE, buf, n)

    def notify(self, requestor, selection, target, prop, time):
        event = _Selection(type=SELECTION_NOTIFY, send_event=1, display=self.dpy, requestor=requestor,
                           selection=selection, target=target, property=prop, time=time)
        self.x.XSendEvent(self.dpy, requestor, 0, 0, ctypes.byref(event))

    # ---- requests to us ---------------------------------------------------

    def requested(self, r):
        prop = r.property or r.target
        if r.selection == self.atom("CLIPBOARD_MANAGER"):
            if r.target != self.atom("SAVE_TARGETS"):
                self.notify(r.requestor, r.selection, r.target, NONE, r.time)
                return
            # Told when the window that asks goes: how long the owner waited for us.
            self.asked.setdefault(r.requestor, time.monotonic())
            self.x.XSelectInput(self.dpy, r.requestor, STRUCTURE_NOTIFY_MASK)
            listed = self.get_property(r.requestor, r.property) if r.property else None
            self.note({"request": {"requestor": r.requestor, "property": self.name(r.property),
                                   "listed": [self.name(a) for a in listed[2]] if listed else None}})
            if self.mode == "silent":
                return
            if self.mode == "refuse" or self.request is not None:
                self.note({"refused": r.requestor})
                self.notify(r.requestor, r.selection, r.target, NONE, r.time)
                return
            self.request = (r.requestor, r.property, r.time)
            self.fetched = {}
            self.owner_targets = []
            if listed and listed[0] == XA_ATOM:
                self.fetch([a for a in listed[2] if self.name(a) not in NOT_SAVED])
            else:
                self.x.XConvertSelection(self.dpy, self.atom("CLIPBOARD"), self.atom("TARGETS"),
                                         self.atom("TARGETS"), self.window, r.time)
            return
        if r.selection == self.atom("CLIPBOARD") and self.saved:
            if r.target == self.atom("TARGETS"):
                self.set_property(r.requestor, prop, XA_ATOM, 32, [self.atom("TARGETS")] + list(self.saved))
                self.notify(r.requestor, r.selection, r.target, prop, r.time)
                return
            if r.target in self.saved:
                self.set_property(r.requestor, prop, *self.saved[r.target])
                self.notify(r.requestor, r.selection, r.target, prop, r.time)
                return
        self.notify(r.requestor, r.selection, r.target, NONE, r.time)

    # ---- answers from the owner -------------------------------------------

    def converted(self, n):
        if self.request is None or n.selection != self.atom("CLIPBOARD"):
            return
        if n.target == self.atom("TARGETS"):
            got = self.get_property(self.window, n.property, delete=True) if n.property else None
            if not got or got[0] != XA_ATOM:
                self.finish(False)
                return
            self.owner_targets = [self.name(a) for a in got[2]]
            self.note({"targets": self.owner_targets})
            self.fetch([a for a in got[2] if self.name(a) not in NOT_SAVED])
        elif n.target == self.atom("MULTIPLE"):
            pairs = self.get_property(self.window, n.property, delete=True) if n.property else None
            if pairs:
                for target, prop in zip(pairs[2][::2], pairs[2][1::2]):
                    self.keep(target, prop)
            self.finish(bool(self.fetched))
        elif self.wanted and n.target == self.wanted[0]:
            self.keep(self.wanted.pop(0), n.property)
            self.fetch_next()

    def fetch(self, targets):
        if not targets:
            self.finish(False)
        elif self.mode == "multiple" and "MULTIPLE" in self.owner_targets:
            pairs = [a for t in targets for a in (t, t)]
            self.set_property(self.window, self.atom("MULTIPLE"), self.atom("ATOM_PAIR"), 32, pairs)
            self.x.XConvertSelection(self.dpy, self.atom("CLIPBOARD"), self.atom("MULTIPLE"),
                                     self.atom("MULTIPLE"), self.window, self.request[2])
        else:
            self.wanted = list(targets)
            self.fetch_next()

    def fetch_next(self):
        if not self.wanted:
            self.finish(bool(self.fetched))
            return
        t = self.wanted[0]
        self.x.XConvertSelection(self.dpy, self.atom("CLIPBOARD"), t, t, self.window, self.request[2])

    def keep(self, target, prop):
        got = self.get_property(self.window, prop, delete=True) if prop else None
        if got and got[0] != self.atom("INCR"):
            self.fetched[target] = got

    def finish(self, success):
        requestor, prop, time = self.request
        self.request = None
        if success:
            self.saved = dict(self.fetched)
            self.x.XSetSelectionOwner(self.dpy, self.atom("CLIPBOARD"), self.window, CURRENT_TIME)
            self.note({"saved": {self.name(t): [self.name(k), f, v.hex() if f == 8 else v]
                                 for t, (k, f, v) in self.saved.items()}})
        else:
            self.note({"refused": requestor})
        self.notify(requestor, self.atom("CLIPBOARD_MANAGER"), self.atom("SAVE_TARGETS"),
                    prop if success else NONE, time)


if __name__ == "__main__":
    Manager(sys.argv[1], sys.argv[2]).run()
