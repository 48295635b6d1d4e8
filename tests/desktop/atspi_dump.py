"""Prints the AT-SPI tree of one process as JSON: atspi_dump.py PID.

Runs in a process of its own because pyatspi binds to the first
accessibility bus it meets, and every test desktop has its own.
Exits with 1 when no application of that process is on the bus.
"""

import json
import sys

import pyatspi


def node(acc, depth=0):
    try:
        extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = [extents.x, extents.y, extents.width, extents.height]
    except NotImplementedError:
        box = None
    children = []
    if depth < 30:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                children.append(node(child, depth + 1))
    return dict(role=acc.getRoleName(), name=acc.name or "", description=acc.description or "",
                states=sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()),
                extents=box, children=children)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                print(json.dumps(node(app)))
                return 0
        except Exception:
            continue
    return 1


if __name__ == "__main__":
    sys.exit(main())
