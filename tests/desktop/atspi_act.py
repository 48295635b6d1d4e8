"""Does one thing to an accessible object of a process:
atspi_act.py PID ROLE NAME focus|press|text

focus gives it the keyboard focus, press runs its first action, text prints
its text. Runs in a
process of its own for the reason atspi_dump.py gives. Exits with 1 when no
such object is showing.
"""

import sys

import pyatspi


def find(acc, role, name, depth=0):
    if acc is None or depth > 30:
        return None
    if acc.getRoleName() == role and (acc.name or "") == name \
            and acc.getState().contains(pyatspi.STATE_SHOWING):
        return acc
    for i in range(acc.childCount):
        found = find(acc.getChildAtIndex(i), role, name, depth + 1)
        if found is not None:
            return found
    return None


def main():
    pid, role, name, what = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        target = find(app, role, name)
        if target is None:
            return 1
        if what == "focus":
            return 0 if target.queryComponent().grabFocus() else 1
        if what == "text":
            print(target.queryText().getText(0, -1))
            return 0
        target.queryAction().doAction(0)
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
