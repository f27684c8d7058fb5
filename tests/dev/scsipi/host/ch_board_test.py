#!/usr/bin/env python3
"""A medium changer on the booted IQ80321 (zorvex-IQ80321-sd0): ch0
attaches behind the SCSI adapter (ahc, or mpt) at target 1 with its counts
line; the first program (tests/userprog/ch_prog.c) reads the parameters,
refuses an 8-byte read of the events, forks a child that blocks in poll,
and moves slot 1 to drive 0: that MOVE MEDIUM meets the door's unit
attention 0x28, which wakes the child's poll (readable, events 1); the
move, tried again, succeeds and the element status shows the tags the
model holds, the medium in drive 0 from slot 1. A Mustek scanner at
target 2 (ss0) attaches; a second open is refused; a window of one inch
by half an inch at 150 dpi grey reads whole as the model's image (150
bytes a line, 75 lines: the FNV-1a the host computes), nothing past it.

    ch_board_test.py IMAGE PROGRAM MKROOTIMG [ADAPTER]
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../tools"))
sys.path.insert(0, os.path.join(HERE, "../../../tools"))
from rootdisk import wd0a_disk  # noqa: E402
from hostpeer.fnv import fnv1a_hex  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
adapter = sys.argv[4] if len(sys.argv) > 4 else "ahc"
failures = []

WANT = [
    "scsibus0 at %s0: 16 targets, 8 luns per target" % adapter,
    "ch0 at scsibus0 target 1 lun 0: <ZORVEX, LIBRARY, 1.0> changer removable",
    "ch0: 10 slots, 2 drives, 1 picker, 1 portal",
    "ss0 at scsibus0 target 2 lun 0: <MUSTEK, MFS-12000CX, 1.00> scanner fixed",
    "ss0: Mustek 12000CX Flatbed 3-pass color scanner, 6 - 1200 dpi",
    "root on sd0a dumps on sd0b",
    "ch: start",
    "open: 0", "params: 0", "pickers: 1", "slots: 10", "portals: 1", "drives: 2",
    "short read: -22",
]
CHILD = ["child poll: 1", "child revents: 65", "child read: 4", "child events: 1"]
AFTER = [
    "move: 0", "child status: 0", "slot status: 0",
    "slot 0 empty ", "slot 1 empty ", "slot 2 full TAPE02", "slot 3 full TAPE03",
    "slot 4 full TAPE04",
    "drive status: 0", "drive 0 full TAPE01", "drive 0 from slot: 1",
    "second open: -16",
    "scan open: 0", "scan second open: -16", "scan set: 0", "scan get: 0",
    "scan window: 11250", "scan lines: 75", "scan read: 11250",
    "scan fnv %s" % fnv1a_hex(bytes((l * 7 + c) & 0xff for l in range(75)
                                    for c in range(150))),
    "scan past end: 0",
    "ch: done", "The operating system has halted.",
]


def expect(out, want):
    lines = out.split("\n")
    at = 0
    for w in want:
        hit = [i for i in range(at, len(lines)) if lines[i].startswith(w)]
        if not hit:
            failures.append("missing after line %d: %r\n%s" % (at, w, out[-4000:]))
            return
        at = hit[0] + 1


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    disk0 = wd0a_disk(tmp, root)
    p = subprocess.run([image, "--quiet-end", "10", "--scsi-adapter", adapter,
                        "--scsi", disk0, "--scsi", "changer,door=1", "--scsi", "scanner"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "ch: done\n" not in out:
        failures.append("status %d %s\n%s" % (p.returncode, p.stderr.decode()[-1500:],
                                              out[-4000:]))
    expect(out, WANT)
    expect(out, ["events read: "] + CHILD)
    expect(out, ["events read: "] + AFTER)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
