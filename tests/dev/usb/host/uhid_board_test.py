#!/usr/bin/env python3
"""The HID multiplexer and raw HID device on the booted board: the HID
model (sim/dev/usb/hid_dev.*) with report ids 1 and 3, and without ids;
the root image's first program (tests/userprog/uhid_prog.c) works the
/dev/uhid nodes.

    uhid_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
EINVAL, EBUSY, ENXIO, EAGAIN = 22, 16, 6, 35
failures = []

HEAD = ["uhidev0 at uhub0 port 1 configuration 1 interface 0",
        "uhidev0: Zorvex USB HID, rev 2.00/1.00, addr 2, iclass 3/0"]


def hexes(*b):
    return " ".join("%08x " % x for x in b)


CASES = [
    ("ids13", HEAD + [
        "uhidev0: 3 report ids",
        "uhid0 at uhidev0 reportid 1: input=3, output=2, feature=0",
        "uhid1 at uhidev0 reportid 3: input=2, output=0, feature=0",
    ], [
        "open uhid0 0", "open uhid0 again -%d" % EBUSY, "report id 0", "uhid0 id 1",
        "open uhid1 0", "uhid1 id 3", "report desc 0", "report desc size 36",
        "get report 0",
        # The device answers the id first; the record holds the data only.
        "got 7 %s" % hexes(1, 0, 0, 0, 0x41, 0x42, 0x43),
        "write 1 -%d" % EINVAL, "write 3 -%d" % EINVAL, "write 2 2",
        "uhid0 read 3 %s" % hexes(0x11, 0x12, 0x13),
        "uhid0 read 3 %s" % hexes(0x21, 0x22, 0x23),
        "uhid1 read 2 %s" % hexes(0x31, 0x32),
        "uhid1 empty -%d" % EAGAIN,
        "async 0", "async again -%d" % EBUSY, "async off 0", "uhid: done",
    ], ["uhidev_intr: bad repid 4"]),
    ("", HEAD + ["uhid0 at uhidev0: input=3, output=2, feature=0"], [
        "open uhid0 0", "open uhid0 again -%d" % EBUSY, "uhid0 id 0",
        "open uhid1 -%d" % ENXIO, "report desc size 26",
        "write 2 2",
        "uhid0 read 3 %s" % hexes(0x11, 0x12, 0x13),
        "uhid0 read 3 %s" % hexes(0x21, 0x22, 0x23),
        "uhid: done",
    ], []),
]


def expect(name, lines, want):
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("%s: missing after line %d: %r" % (name, at, w))
            return False
        at = lines.index(w, at) + 1
    return True


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    for spec, attach, answers, anywhere in CASES:
        name = "hid" + (":" + spec if spec else "")
        p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=" + name],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = p.stdout.decode(errors="replace").replace("\r", "")
        lines = out.split("\n")
        ok = p.returncode == 0
        if not ok:
            failures.append("%s: status %d %s" % (name, p.returncode, p.stderr.decode()[-1500:]))
        ok = expect(name, lines, attach) and ok
        ok = expect(name, lines, answers) and ok
        for w in anywhere:
            if w not in lines:
                failures.append("%s: no line %r" % (name, w))
                ok = False
        if "uhid2 at" in out or "panic" in out:
            failures.append("%s: a third child or a panic" % name)
            ok = False
        if not ok:
            failures.append("--- console ---\n" + out[-4000:])

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
