"""The reference upload server's picture check costs about what reading a picture costs,
whatever the bytes: the CPU time of the check on inputs crafted to be slow against that on a
plain picture of the same size, in the same process."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import jpeg_parts as jp  # noqa: E402
SCRIPT = os.path.join(HERE, "..", "..", "server", "ppost.php")
HARNESS = os.path.join(HERE, "check_cost.php")
# Generous: the worst of these cost about three times a plain picture on a quiet machine.
MOST = 4.0


def plain_picture(side):
    """A picture of noise at quality 100: about 4 bytes for each pixel, scan data throughout."""
    ppm = b"P6\n%d %d\n255\n" % (side, side) + os.urandom(side * side * 3)
    return subprocess.run(["cjpeg", "-quality", "100", "-sample", "1x1"], input=ppm, capture_output=True,
                          check=True, timeout=60).stdout


def crafted(plain):
    """Inputs of the plain picture's size made to cost the check most: (what, bytes)."""
    n = len(plain)
    parts = jp.split(plain)
    head = jp.join(parts)[:-2 - len(parts[-1][2])]  # up to and with the scan's header
    tables = jp.join(parts[:-1])[:-2]                # up to the scan
    scan = jp.segment(jp.SOS, parts[-1][1])

    def in_scan(unit):
        return head + jp.repeated(unit, n - len(head) - 2) + jp.EOI

    def segments(unit):
        return jp.SOI + jp.repeated(unit, n - 4) + jp.EOI
    return [
        ("fill before the end", jp.SOI + b"\xff" * (n - 3) + b"\xd9"),
        ("fill in a scan", head + b"\xff" * (n - len(head) - 1) + b"\xd9"),
        ("stuffed bytes", in_scan(b"\xff\x00")),
        ("restarts", in_scan(b"\xff\xd0")),
        ("fill before stuffed bytes", in_scan(b"\xff\xff\x00")),
        ("a byte and a stuffed byte", in_scan(b"\x01\xff\x00")),
        ("tiny comments", segments(jp.segment(jp.COM, b""))),
        ("tiny quantisation tables", segments(jp.segment(jp.DQT, b"\x00" + b"\x01" * 64))),
        ("tiny Huffman tables", segments(jp.segment(jp.DHT, b"\x00" * 17))),
        ("Huffman tables filling their segments", segments(jp.segment(jp.DHT, b"\x00" * 17 * 3854))),
        ("tiny scans", tables + jp.repeated(scan + b"\x00", n - len(tables) - 2) + jp.EOI),
    ]


class CheckCost(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnpixel-check-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def costs(self, cases, rounds=7):
        """{what: (CPU seconds, taken)} for each (what, bytes)."""
        files = {}
        for i, (what, data) in enumerate(cases):
            files[what] = os.path.join(self.tmp, "%d.bin" % i)
            with open(files[what], "wb") as f:
                f.write(data)
        r = subprocess.run(["php", "-d", "auto_prepend_file=" + HARNESS, SCRIPT], capture_output=True, timeout=120,
                           env=dict(os.environ, CHECK_FILES=":".join(files.values()), CHECK_ROUNDS=str(rounds)))
        got = json.loads(r.stdout.decode().strip().splitlines()[-1])
        return {what: (got[path]["cpu"], got[path]["jpeg"]) for what, path in files.items()}

    def test_crafted_input_costs_about_what_a_plain_picture_of_its_size_costs(self):
        plain = plain_picture(1000)  # about 4 MiB
        cases = [("plain", plain)] + crafted(plain)
        for what, data in cases:
            self.assertEqual(len(data), len(plain), what)
        costs = self.costs(cases)
        self.assertTrue(costs["plain"][1], "the plain picture is taken")
        base = costs["plain"][0]
        self.assertGreater(base, 0)
        report = ", ".join("%s %.2f" % (what, cpu / base) for what, (cpu, _) in costs.items())
        print("CPU of the check against a plain picture of %d bytes (%.4f s): %s" % (len(plain), base, report))
        for what, (cpu, _) in costs.items():
            with self.subTest(what):
                self.assertLess(cpu / base, MOST, report)


if __name__ == "__main__":
    unittest.main(verbosity=2)
