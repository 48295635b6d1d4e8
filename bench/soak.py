"""Soak: 100 road cycles (tray, selection, stroke, "Отправить" to the loopback
reference server) in one run of the program, with its resident memory and open
file descriptors at cycles 1, 10 and 100.

/usr/bin/python3 bench/soak.py [CYCLES]   (after a build in build/ with tests on)

Memory is compared with cycle 10, once caches and the first allocations are in:
the run fails when cycle 100 holds more than 1.25 times the memory of cycle 10,
or more file descriptors (besides those of Qt's thread pool, which is bounded by
the number of cores). The descriptors opened after cycle 1 are named.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))

import test_send  # noqa: E402


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fds(pid):
    """What the open file descriptors point at."""
    found = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            found.append(target if target.startswith("anon_inode") else target.split(":[")[0])
        except OSError:
            pass
    return sorted(found)


class Soak(test_send.Road):
    def runTest(self):
        pass


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    marks = sorted({1, min(10, cycles), cycles})
    s = Soak()
    s.setUp()
    try:
        s.addCleanup(s.stop_php, s.start_php())
        seen = {}
        start = time.monotonic()
        for n in range(1, cycles + 1):
            # A different place each time, away from the tray's corner and its balloon.
            x, y = 80 + (n * 37) % 500, 80 + (n * 53) % 350
            editor, _ = s.road((x, y, x + 180, y + 120))
            test_send.wait_for(lambda: len(s.stored()) == n, "picture %d on the server" % n)
            s.wait_success(editor)
            if n in marks:
                seen[n] = (rss_kib(s.app.pid), fds(s.app.pid), threads(s.app.pid))
                new = list(seen[n][1])
                for f in seen[marks[0]][1] if n != marks[0] else new[:]:
                    if f in new:
                        new.remove(f)
                print("cycle %3d: RSS %6d KiB, %3d open fds, %2d threads%s" % (
                    n, seen[n][0], len(seen[n][1]), seen[n][2],
                    " (new since cycle 1: %s)" % ", ".join(new) if new else ""), flush=True)
        took = time.monotonic() - start
    finally:
        s.doCleanups()
    base = marks[1] if len(marks) > 1 else marks[0]
    ratio = seen[cycles][0] / seen[base][0]
    # Qt's thread pool (image conversions) grows up to one thread per core, each
    # with an eventfd of its own, and lets idle threads go: bounded, not a leak.
    def others(n):
        return len([f for f in seen[n][1] if f != "anon_inode:[eventfd]"])

    def pooled_ok(n):
        return seen[n][1].count("anon_inode:[eventfd]") <= seen[n][2] <= (os.cpu_count() or 1) + 4
    grown = others(cycles) - others(base)
    print("RSS cycle %d / cycle %d: %.3f; open fds besides the thread pool's, cycle %d - cycle %d: %+d; "
          "%.2f s per cycle" % (cycles, base, ratio, cycles, base, grown, took / cycles))
    return 0 if ratio <= 1.25 and grown <= 0 and pooled_ok(cycles) else 1


if __name__ == "__main__":
    sys.exit(main())
