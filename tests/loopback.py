"""Ports on 127.0.0.1 for the servers that tests start."""

import random
import socket


def free_port():
    """A free port below the range the kernel hands out by itself: a port it gave us
    could go to another test's connection before our server binds it."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        first_ephemeral = int(f.read().split()[0])
    while True:
        port = random.randrange(10000, first_ephemeral)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass


def accepts(port):
    """Whether something listens on the port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False
