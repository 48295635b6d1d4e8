"""Upload server benchmark: /usr/bin/python3 bench/server_bench.py [--seconds S] [--rounds N]
[--clients C] [--tls] [--also NAME=FILE ...]

The reference server (server/ppost.php, with the quota and retention time of the example pool)
against the server as it was before the atomic, counted store (bench/previous-ppost.php), each
behind its own nginx with a PHP-FPM pool of 8 workers on loopback, their stores in $TMPDIR or
/tmp. C client processes (16) post the program's request with a 35 KB picture, a connection
each, as fast as they are answered, for S seconds (3) a round; the rounds alternate between the
two servers (N each, 3, after a warm-up of each), each after a sync of what the round before
left to write. Prints uploads a second and the 50th and 99th
percentile of the time to an answer for each round, and the ratios against the previous server
in the same round; fails (exit 1) only when an upload is not answered 200. --also adds other
versions of ppost.php to the rounds, run as the current one is (to try a change)."""

import argparse
import multiprocessing
import os
import shutil
import socket
import ssl
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server"))
from test_server import PICTURE, Nginx, request_bytes  # noqa: E402

PREVIOUS = os.path.join(HERE, "previous-ppost.php")


def client(args):
    """Posts until the deadline: (answers by status, seconds each took)."""
    port, cafile, deadline, request = args
    tls = ssl.create_default_context(cafile=cafile) if cafile else None
    statuses, times = {}, []
    while time.monotonic() < deadline:
        start = time.monotonic()
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        if tls:
            s = tls.wrap_socket(s, server_hostname="127.0.0.1")
        with s:
            s.sendall(request)
            answer = b""
            while True:
                got = s.recv(65536)
                if not got:
                    break
                answer += got
        times.append(time.monotonic() - start)
        status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/") else -1
        statuses[status] = statuses.get(status, 0) + 1
    return statuses, times


def load(pool, server, seconds, clients, request):
    deadline = time.monotonic() + seconds
    cafile = server.cert if server.tls else None
    started = time.monotonic()
    results = pool.map(client, [(server.port, cafile, deadline, request)] * clients)
    took = time.monotonic() - started
    statuses, times = {}, []
    for s, t in results:
        times += t
        for k, v in s.items():
            statuses[k] = statuses.get(k, 0) + v
    times.sort()
    return {"rate": statuses.get(200, 0) / took, "p50": times[len(times) // 2],
            "p99": times[min(len(times) - 1, int(len(times) * 0.99))], "statuses": statuses}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--also", action="append", default=[], metavar="NAME=FILE")
    a = ap.parse_args()
    with open(PICTURE, "rb") as f:
        picture = f.read()

    def deployment(script=None):
        d = Nginx(settings={"TARNPIXEL_UPLOAD_QUOTA": "80000000000", "TARNPIXEL_UPLOAD_RETENTION_DAYS": "90"},
                  tls=a.tls)
        if script:
            shutil.copy(script, os.path.join(d.www, "ppost.php"))
        return d
    previous = Nginx(tls=a.tls)
    shutil.copy(PREVIOUS, os.path.join(previous.www, "ppost.php"))
    servers = {"previous": previous, "current": deployment()}
    for also in a.also:
        name, _, script = also.partition("=")
        servers[name] = deployment(script)
    failed = False
    try:
        for s in servers.values():
            s.start()
        with multiprocessing.Pool(a.clients) as pool:
            runs = {k: [] for k in servers}
            for round in range(a.rounds + 1):
                for name, s in servers.items():
                    request = request_bytes(picture, "127.0.0.1:%d" % s.port)
                    # What the round before left to write goes to disk first, so that no
                    # server's round pays for another's.
                    os.sync()
                    r = load(pool, s, a.seconds if round else 1, a.clients, request)
                    if set(r["statuses"]) != {200}:
                        print("%s: answers other than 200: %s" % (name, r["statuses"]))
                        failed = True
                    if round:
                        runs[name].append(r)
                        print("round %d %-8s %7.0f uploads/s  p50 %6.1f ms  p99 %6.1f ms"
                              % (round, name, r["rate"], r["p50"] * 1e3, r["p99"] * 1e3), flush=True)
        scheme = "HTTPS" if a.tls else "HTTP"
        print("\n%s, %d clients, %d rounds of %g s:" % (scheme, a.clients, a.rounds, a.seconds))
        for name in servers:
            if name == "previous":
                continue
            for what in ("rate", "p50", "p99"):
                ratios = [c[what] / p[what] for c, p in zip(runs[name], runs["previous"])]
                scale = 1 if what == "rate" else 1e3
                print("  %-4s %-8s %8.1f  previous %8.1f  ratio %.2f (rounds %.2f-%.2f)"
                      % (what, name, statistics.median(r[what] for r in runs[name]) * scale,
                         statistics.median(r[what] for r in runs["previous"]) * scale,
                         statistics.median(ratios), min(ratios), max(ratios)))
    finally:
        for s in servers.values():
            s.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
