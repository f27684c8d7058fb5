#!/usr/bin/env python3
"""A low-speed keyboard behind a high-speed hub on the RPI's OTG core:
its reports go through split transactions and its keys reach the
keyboard class, read by the root image's first program
(tests/userprog/hidkids_prog.c) from /dev/wskbd0. The keyboard model
(sim/dev/usb/hid_dev.*) presses and releases its keys by itself.

    dotg_kbd_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

image, prog, mkroot = sys.argv[1:4]
UP, DOWN = 1, 2
EAGAIN = 35
failures = []


def ev(t, v):
    return "event %d %d" % (t, v)


WANT = [
    "uhub1 at uhub0 port 1: NEC HighSpeed Hub, class 9/0, rev 2.00/1.00, addr 2",
    "uhidev0 at uhub1 port 2 configuration 1 interface 0",
    "ukbd0 at uhidev0",
    "wskbd0 at ukbd0 mux 1",
    # A and B down, A up; left shift, then B's release and C's press;
    # all up (the roll-over report and the volume key send no key).
    "keyboard", "version 0",
    ev(DOWN, 0x04), ev(DOWN, 0x05), ev(UP, 0x04),
    ev(DOWN, 0xe1), ev(UP, 0x05), ev(DOWN, 0x06),
    ev(UP, 0xe1), ev(UP, 0x06), "more -%d" % EAGAIN,
    "hidkids: done",
]

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run([image, "--quiet-end", "5", "--disk", root, "--usb", "0.1=hub:4",
                        "--usb", "0.1.2=hid:kbd", "--board-opt", "usb-behind=low",
                        "--board-opt", "otg-trace=1"],
                       input=b"ld0e\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    lines = out.split("\n")
    at = 0
    for w in WANT:
        if w not in lines[at:]:
            failures.append("missing after line %d: %r" % (at, w))
            break
        at = lines.index(w, at) + 1
    if "dwc-otg: split transactions to address 0 through hub 2 port 2" not in err:
        failures.append("no split transactions")
    for bad in ("before two starts of frame", "low-speed bit wrong", "panic"):
        if bad in out + err:
            failures.append("%r seen" % bad)
    if failures:
        print(out[-4000:])
        print(err[-1500:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")
