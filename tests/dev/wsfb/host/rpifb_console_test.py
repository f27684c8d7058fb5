#!/usr/bin/env python3
"""The frame buffer as the console of the booted RPI: with "console=fb"
the kernel's messages so far are replayed onto the screen and what it
says later lands there too.

The oracle is the same kernel booted without "console=fb": its serial
line carries every message the screen must show. The frame buffer's text
is read back from the model's dump by matching each cell against the
tree's font, and must be the last screenful of those lines (cut at 80
columns), with the lines that differ on a console: the frame buffer's
attach line, its verbose line (logged only, so replayed but never on the
serial line) and the display's console line.

    rpifb_console_test.py IMAGE
"""

import os
import re
import subprocess
import sys
import tempfile

import fbtext

image = sys.argv[1]
W, H = 640, 480
COLS, ROWS = W // 8, H // 16
LOGGED = "genfb0: framebuffer at 0x5c000000, size %dx%d, depth 32, stride %d\n" % (W, H, W * 4)
failures = []


def boot(bootargs, dump=None):
    p = subprocess.run([image, "--quiet-end", "2", "--bootargs", bootargs] +
                       (["--board-opt", "fb-dump=" + dump] if dump else []),
                       input=b"", capture_output=True, timeout=240)
    return p.stdout.decode(errors="replace").replace("\r", "")


def screen_lines(text):
    """The lines a VT100 screen of COLS columns shows for the text."""
    rows = []
    for line in text.split("\n"):
        while len(line) > COLS:
            rows.append(line[:COLS])
            line = line[COLS:]
        rows.append(line.rstrip())
    return rows


with tempfile.TemporaryDirectory() as tmp:
    dumpf = os.path.join(tmp, "fb.raw")
    ref = boot("fb=fb:%dx%d" % (W, H))
    out = boot("fb=fb:%dx%d console=fb" % (W, H), dumpf)
    switch = "genfb0 at obio0: switching to framebuffer console\n"
    # The serial line stops with the switch.
    if not out.endswith(switch):
        failures.append("the serial line goes on after the switch: %r" % out[-300:])
    # The reference up to the root question, as the console says it.
    end = ref.find("root device: ")
    if end < 0:
        failures.append("the reference boot asks no root question")
    want = ref[:end + len("root device: ")]
    # The ring also holds what was only logged: the frame buffer's
    # verbose line, which the replay shows.
    want = want.replace("genfb0 at obio0\n", switch + LOGGED, 1)
    want = re.sub(r"^(wsdisplay0 at genfb0[^\n:]*)\n",
                  r"\1: console (default, dumb emulation)\n", want, count=1, flags=re.M)
    if not want.startswith(out.split(switch)[0]):
        failures.append("the two boots differ before the switch")
    want_rows = screen_lines(want)[-ROWS:]
    want_rows += [""] * (ROWS - len(want_rows))
    dump = open(dumpf, "rb").read() if os.path.exists(dumpf) else b""
    if len(dump) != W * H * 4:
        failures.append("a dump of %d bytes" % len(dump))
    else:
        got = fbtext.screen_text(dump, W, H)
        for i, (g, w) in enumerate(zip(got, want_rows)):
            if g != w:
                failures.append("row %d: %r, not %r" % (i, g, w))
    if failures:
        print(out[-2000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")
