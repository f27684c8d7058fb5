#!/usr/bin/env python3
"""The input multiplexer on the booted board, as the first program of a
root image sees it (tests/userprog/wsmux_prog.c): the control node's
opens, loops refused, forty members listed as thirty-two, the queue's
bound, short reads, kqueue data per record in both versions, and the
version change that discards.

    wsmux_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
failures = []
EBUSY, EINVAL, ENOSPC, EAGAIN, EMSGSIZE = 16, 22, 28, 35, 40

want = [
    "remount: 0", "mknod: 0", "mknod ctl: 0",
    "open ctl for reading: -%d" % EINVAL, "open ctl: 0", "inject closed: 0",
    "open: 0", "open again: -%d" % EBUSY,
    "into itself: -%d" % EINVAL, "added: 40", "parent into a member: -%d" % EINVAL,
    "list: 0", "listed: 32", "first: 310", "last listed: 341",
    "injected: 255", "then: -%d" % ENOSPC,
    "kqueue data version 0: %d" % (255 * 16),
    "read 15: -%d" % EMSGSIZE, "read one old record: 16", "first value: 0",
    "version 1: 0", "read after the change: -%d" % EAGAIN,
    "kqueue data version 1: 60",
    "read 19: -%d" % EMSGSIZE, "read 25: 25", "values: 100101",
    "read rest: 20", "third value: 102", "close: 0",
    "wsmux: done",
]

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "the board halted" not in err or "wsmux: done\n" not in out:
        failures.append("run: status %d, %r" % (p.returncode, err[-2000:]))
    lines = out.split("\n")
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
