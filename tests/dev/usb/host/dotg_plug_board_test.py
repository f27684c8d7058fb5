#!/usr/bin/env python3
"""Plug, unplug and plug again on the RPI's OTG root port under a running
program. The loopback device model waits off the port while the board boots;
the root image's first program (tests/dev/usb/ugen_plug_prog.c) writes a
cue line, and the board's hand (the dotg.plug hook, called by the machine at
that line) puts the device on the port or takes it off. The kernel's attach
and detach lines and the program's answers must follow in order: no
device before the plug, data through ugen0 after it, a sleeping read and
an open failing after the pull, and data again after the second plug.

    dotg_plug_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer import fnv  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
EIO, ENXIO = 5, 6


def data_line(what, base):
    data = bytes(((i + base) * 7 + 3) & 0xff for i in range(3000))
    return "%s 3000 diff -1 fnv %08x " % (what, fnv.fnv1a(data))


ATTACH = "ugen0 at uhub0 port 1: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2"
# The console's lines, kernel and program together, in order.
WANT = [
    "open before the plug -%d" % ENXIO, "plug: in", ATTACH, "open after the plug 0",
    "write 3000 3000", data_line("first plug", 0),
    "open ep 1 0", "plug: out", "ugen0: detached",
    "ugen0: at uhub0 port 1 (addr 2) disconnected", "read while pulled -%d" % EIO, "read after the pull -%d" % EIO,
    "open after the pull -%d" % ENXIO,
    "plug: in", ATTACH, "open after the second plug 0",
    "write 3000 3000", data_line("second plug", 5), "ugen: done",
]

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run([image, "--quiet-end", "5", "--disk", root, "--usb", "0.1=loopback",
                        "--hook-mark", "plug: in=dotg.plug:1",
                        "--hook-mark", "plug: out=dotg.plug:0", "--board-opt", "otg-unplugged=1"],
                       input=b"ld0e\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    lines = out.split("\n")
    failures = []
    at = 0
    for w in WANT:
        if w not in lines[at:]:
            failures.append("missing after line %d: %r" % (at, w))
            break
        at = lines.index(w, at) + 1
    for bad in ("panic", "uhub0: device problem"):
        if bad in out:
            failures.append("%r seen" % bad)
    if failures:
        print(out[-5000:])
        print(err[-1500:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")
