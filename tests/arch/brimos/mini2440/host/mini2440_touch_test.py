#!/usr/bin/env python3
"""A pen on the booted MINI2440's touch screen, read by the first program
through /dev/wsmouse0: the board model plays a tap shorter than five
conversions, then a stroke held at three points in turn. The program
prints each event it reads until the pen is lifted. The tap reports no
position and no button; the stroke gives one button press at its first
point, moves through the other two in order (a report averaged across a
move lies between its ends) and one release.

    mini2440_touch_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

image, prog, mkroot = sys.argv[1:4]
UP, DOWN, ABS_X, ABS_Y = 4, 5, 8, 9
TAP = (100, 200)
POINTS = [(300, 700), (500, 500), (700, 300)]
failures = []

# The tap lasts 300 us (a conversion takes some 250 us), each point 100 ms.
steps = ["%d,%d,300" % TAP, "-,50000"] + ["%d,%d,100000" % p for p in POINTS]

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    env = dict(os.environ, ZORVEX_MINI2440_PEN=";".join(steps))
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root], input=b"",
                       capture_output=True, timeout=240, env=env)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for want in ["open 0", "type 6", "version 0", "touch: done"]:
        if want not in lines:
            failures.append("missing %r" % want)
    if "panic" in out:
        failures.append("panic")
    evs = [tuple(int(v) for v in l.split()[1:3]) for l in lines
           if l.startswith("ev ") and len(l.split()) == 3]
    xs = [v for t, v in evs if t == ABS_X]
    ys = [v for t, v in evs if t == ABS_Y]
    first, last = POINTS[0], POINTS[-1]
    if evs[:3] != [(ABS_X, first[0]), (ABS_Y, first[1]), (DOWN, 0)]:
        failures.append("the stroke does not start at %r with the button: %r" % (first, evs[:3]))
    if not evs or evs[-1] != (UP, 0) or [t for t, _ in evs].count(UP) != 1:
        failures.append("not one release, last: %r" % evs)
    if [t for t, _ in evs].count(DOWN) != 1:
        failures.append("not one press: %r" % evs)
    if TAP[0] in xs or TAP[1] in ys:
        failures.append("the tap was reported: %r" % evs)
    # Each axis moves one way through every point; at most one averaged
    # report between two points.
    for axis, got in ((0, xs), (1, ys)):
        want = [pt[axis] for pt in POINTS]
        lo, hi = min(want), max(want)
        step = 1 if want[-1] > want[0] else -1
        if any(v < lo or v > hi for v in got) or got != sorted(got, reverse=step < 0):
            failures.append("axis %d out of order or range: %r" % (axis, got))
        it = iter(got)
        if not all(w in it for w in want):
            failures.append("axis %d misses a point of %r: %r" % (axis, want, got))
        if len(got) > 2 * len(want) - 1:
            failures.append("axis %d: %d reports for %d points" % (axis, len(got), len(want)))
    if failures:
        print(out[-3000:])
        print(p.stderr.decode(errors="replace")[-1000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")
