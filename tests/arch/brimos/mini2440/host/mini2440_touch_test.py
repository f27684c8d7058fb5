#!/usr/bin/env python3
"""A pen on the booted MINI2440's touch screen, read by the first program
through /dev/wsmouse0: the board model plays a tap shorter than five
conversions, then a stroke that moves the pen one unit on each axis every
millisecond of virtual time. The program prints each event it reads, with
its time, until the pen is lifted. The tap reports no position and no
button; the stroke gives one button press where it starts, a position
every 20 ms, each the average of five conversions (about 20 units on from
the one before), and one release.

    mini2440_touch_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

image, prog, mkroot = sys.argv[1:4]
UP, DOWN, ABS_X, ABS_Y = 4, 5, 8, 9
TAP = (100, 200)
START, STEPS = (300, 700), 200
failures = []

# The tap lasts 300 us (a conversion takes some 250 us).
steps = ["%d,%d,300" % TAP, "-,50000"]
steps += ["%d,%d,1000" % (START[0] + i, START[1] - i) for i in range(STEPS)]

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root,
                        "--board-opt", "pen=" + ";".join(steps)], input=b"",
                       capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for want in ["open 0", "type 6", "version 0", "touch: done"]:
        if want not in lines:
            failures.append("missing %r" % want)
    if "panic" in out:
        failures.append("panic")
    evs = [tuple(int(v) for v in l.split()[1:4]) for l in lines
           if l.startswith("ev ") and len(l.split()) == 4]
    types = [t for t, _, _ in evs]
    if types.count(DOWN) != 1 or types.count(UP) != 1 or not evs or evs[-1][0] != UP:
        failures.append("not one press and one release at the end: %r" % evs)
    if types[:3] != [ABS_X, ABS_Y, DOWN]:
        failures.append("the stroke does not start with its position and the button: %r"
                        % evs[:3])
    xs = [(v, ms) for t, v, ms in evs if t == ABS_X]
    ys = [(v, ms) for t, v, ms in evs if t == ABS_Y]
    if TAP[0] in [v for v, _ in xs] or TAP[1] in [v for v, _ in ys]:
        failures.append("the tap was reported: %r" % evs)
    if len(xs) < STEPS // 20 - 1 or len(ys) != len(xs):
        failures.append("%d and %d positions for a %d ms stroke" % (len(xs), len(ys), STEPS))
    for axis, got, start, way in ((0, xs, START[0], 1), (1, ys, START[1], -1)):
        if got and abs(got[0][0] - start) > 2:
            failures.append("axis %d starts at %d, the pen at %d" % (axis, got[0][0], start))
        for (v0, t0), (v1, t1) in zip(got, got[1:]):
            if not 19 <= (t1 - t0) % 1000000 <= 21 or not 18 <= (v1 - v0) * way <= 22:
                failures.append("axis %d: %d at %d ms, then %d at %d ms" %
                                (axis, v0, t0, v1, t1))
                break
    if failures:
        print(out[-3000:])
        print(p.stderr.decode(errors="replace")[-1000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")
