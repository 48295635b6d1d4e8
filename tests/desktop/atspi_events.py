"""Records popups as they show: atspi_events.py OUTFILE.

Qt leaves popup menus and tool tips out of the application's AT-SPI tree,
but announces them with "object:state-changed:showing". For each such popup
this appends one JSON line to OUTFILE: the pid of its application and the
popup's subtree as atspi_dump.node() gives it. Prints "ready" once listening;
the listener has to be registered before the application starts, or Qt may
not send it anything.
"""

import json
import sys

import pyatspi

from atspi_dump import node

POPUPS = {"popup menu", "menu", "tool tip"}


def main():
    out = open(sys.argv[1], "a", buffering=1)

    def showing(event):
        try:
            if not event.detail1 or event.source.getRoleName() not in POPUPS:
                return
            record = dict(pid=event.source.get_process_id(), popup=node(event.source))
        except Exception as e:  # the popup may be gone again already
            record = dict(pid=None, error=str(e))
        out.write(json.dumps(record, ensure_ascii=False) + "\n")

    pyatspi.Registry.registerEventListener(showing, "object:state-changed:showing")
    print("ready", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
