"""Stands in for the program that scripts/run builds (see test_start.py): posts a picture to
the address built into it, as the program does, writes the answer to $TARNPIXEL_FAKE_OUT/answer,
waits for $TARNPIXEL_FAKE_OUT/end, posts once more (answer2) and ends."""

import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_server import PICTURE, exchange, request_bytes  # noqa: E402


def post(url):
    u = urllib.parse.urlsplit(url)
    with open(PICTURE, "rb") as f:
        try:
            status, _, body = exchange(u.port, request_bytes(f.read(), u.netloc))
        except OSError as e:
            return "failed: %s" % e
    return "%d %s" % (status, body.decode(errors="replace"))


def main():
    out = os.environ["TARNPIXEL_FAKE_OUT"]
    url = sys.argv[1]
    for name in ("answer", "answer2"):
        with open(os.path.join(out, name + ".tmp"), "w") as f:
            f.write(post(url))
        os.rename(os.path.join(out, name + ".tmp"), os.path.join(out, name))
        deadline = time.monotonic() + 60
        while name == "answer" and not os.path.exists(os.path.join(out, "end")) and time.monotonic() < deadline:
            time.sleep(0.05)


main()
