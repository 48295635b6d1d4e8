"""Ends a test desktop's session once the test process is gone, however it ended:
python3 session_watch.py MARKER FOLDER, its standard input the end of a pipe that
only the test process holds. Kept apart from desktop.py so that it starts fast."""

import os
import signal
import subprocess
import sys
import time


def marked_pids(marker):
    """Every process but this one whose environment carries the session's marker."""
    needle = ("TARNPIXEL_DESKTOP=" + marker).encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def main(marker, folder):
    sys.stdin.buffer.read()  # until the test process has closed its end or is gone
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in marked_pids(marker):
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + 3
        while marked_pids(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main(*sys.argv[1:3])
