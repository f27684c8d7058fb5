#!/usr/bin/env python3
"""The font device on the booted board, as the first program of a root
image sees it (tests/userprog/wsfont_prog.c): one opener, a font loaded,
the same name and size refused, and the fonts the checks refuse.

    wsfont_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
failures = []
EBUSY, EEXIST, EINVAL = 16, 17, 22

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "the board halted" not in err or "wsfont: done\n" not in out:
        failures.append("run: status %d, %r" % (p.returncode, err[-2000:]))
    lines = out.split("\n")
    want = [
        "remount: 0",
        "mknod: 0",
        "open: 0",
        "second open: -%d" % EBUSY,
        "load: 0",
        "load again: -%d" % EEXIST,
        "load other size: 0",
        "load builtin: -%d" % EEXIST,
        "load unnamed: 0",
        "load no glyphs: -%d" % EINVAL,
        "load negative first: -%d" % EINVAL,
        "load height 0: -%d" % EINVAL,
        "load width 3: -%d" % EINVAL,
        "load width 40: -%d" % EINVAL,
        "load short stride: -%d" % EINVAL,
        "load past the bound: -%d" % EINVAL,
        "load wrapping size: -%d" % EINVAL,
        "other request: -%d" % EINVAL,
        "reopen: 0",
        "wsfont: done",
    ]
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("missing after line %d: %r" % (at, w))
            break
        at = lines.index(w, at) + 1
    if failures:
        sys.stderr.write(out[-4000:])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
