#!/usr/bin/env python3
"""What the build's layers cannot see for themselves, since system headers are on
every layer's path: xcb only in src/platform/x11/, Wayland client calls only in
src/platform/wayland/, one session's folder included only by src/platform/ and
main.cpp, and nothing outside src/platform/ asking which session this is."""
import pathlib
import re
import sys

src = pathlib.Path(sys.argv[1])
rules = [
    (re.compile(r'#include\s*<xcb/|\bxcb_'), 'platform/x11/', 'xcb'),
    (re.compile(r'#include\s*<wayland-|\bwl_[a-z]+_|-client-protocol\.h'), 'platform/wayland/',
     'the Wayland client library'),
    (re.compile(r'#include\s*"platform/(x11|wayland|qt)/'), ('platform/', 'main.cpp'),
     "one session's folder"),
    (re.compile(r'platformName\(\)|QNativeInterface::QX11Application|QNativeInterface::QWaylandApplication'),
     'platform/', "a test of which session this is"),
]
faults = []
for path in sorted(src.rglob('*')):
    if path.suffix not in ('.cpp', '.h', '.c'):
        continue
    name = path.relative_to(src).as_posix()
    for number, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
        for pattern, allowed, what in rules:
            if pattern.search(line) and not name.startswith(allowed):
                faults.append(f'{name}:{number}: {what} outside {allowed}: {line.strip()}')
print('\n'.join(faults) or 'every session effect is in its folder')
sys.exit(1 if faults else 0)
