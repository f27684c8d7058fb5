#!/usr/bin/env python3
"""The raw scanner device on the booted board: the scanner model
(--usb PORT=scanner, an Epson GT-9700F with answers of 1024, 1024, 952,
1024, 300 and 700 bytes ready, each ending its transfer) and the root
image's first program (tests/userprog/uscanner_prog.c) on /dev/uscanner0:
a second open EBUSY, ioctl EINVAL, poll always ready; reads of 3000 bytes
move 1024-byte pieces and stop at a short one, so they give 3000 (1024,
1024, 952), 1324 (1024 and the short 300) and 700, each with the model's
bytes; a write of nothing returns 0; the pipes the GT-9700F keeps serve a
second opening. The SCSI-over-USB scanner model (--usb PORT=scsiscanner,
an HP Scanjet 5300C) gets a SCSI bus whose probe finds its INQUIRY.

    uscanner_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer.fnv import fnv1a_hex  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
EBUSY, EINVAL = 16, 22


def answer(n):
    return bytes((i * 7 + n) & 0xff for i in range(n))


def answers(*ns):
    return b"".join(answer(n) for n in ns)



WANT = [
    "uscanner0 at uhub0 port 1",
    "uscanner0: Zorvex GT-9700F, rev 2.00/1.00, addr 2",
    "open 0", "open again -%d" % EBUSY, "ioctl -%d" % EINVAL, "poll 1", "revents %d" % 0x45,
    "read 3000 %s " % fnv1a_hex(answers(1024, 1024, 952)),
    "read 1324 %s " % fnv1a_hex(answers(1024, 300)),
    "read 700 %s " % fnv1a_hex(answers(700)),
    "write 0 0", "write 2500", "close 0", "reopen 0", "write 100", "uscanner: done",
]

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=scanner"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    # The SCSI-over-USB scanner: its bus probes the one target that is not
    # the adapter's own, the INQUIRY's data reach the unknown-device driver.
    p2 = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=scsiscanner"],
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
failures = []


def expect(name, p, want):
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    if p.returncode != 0:
        failures.append("%s: status %d %s" % (name, p.returncode, p.stderr.decode()[-1500:]))
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("%s: missing after line %d: %r\n%s" % (name, at, w, out[-3000:]))
            return
        at = lines.index(w, at) + 1


expect("uscanner", p, WANT)
expect("usscanner", p2, [
    "usscanner0 at uhub0 port 1", "usscanner0: Zorvex Scanjet 5300C, rev 2.00/1.00, addr 2",
    "scsibus0 at usscanner0: 2 targets, 1 lun per target",
    "uk0 at scsibus0 target 1 lun 0: <HP, C5300C, 1.00> processor fixed", "uscanner: done"])
if "scanner: command 0x12" not in p2.stderr.decode(errors="replace"):
    failures.append("usscanner: the model saw no INQUIRY")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
