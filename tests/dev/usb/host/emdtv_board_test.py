#!/usr/bin/env python3
"""The EM28xx bridge on the booted board: the EM28xx model
(sim/dev/usb/em28xx_dev.*, with the LGDT3303 and XC3028 models behind it)
on a root port with three remote-control reports waiting; the root image's
first program (tests/userprog/emdtv_prog.c) reads them from /dev/cir0 in
order as poll reports them (a 4-byte read refused with EINVAL), then opens dtv0's frontend,
which fails with ENXIO since the root holds no tuner firmware.

    emdtv_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
REPORTS = ["10ab01", "20cd02", "30ef03"]
failures = []

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=em28xx:ir=" + ",".join(REPORTS)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=400)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for pat in (r"^emdtv0 at uhub0 port 1", r"^dtv0 at emdtv0", r"^cir0 at emdtv0",
                r"^emdtv0: couldn't open xc3028$"):
        if not re.search(pat, out, re.M):
            failures.append("missing %r" % pat)
    answers = ["open cir 0", "read 4 -22"] + ["report %08x " % int(r, 16) for r in REPORTS] + [
        "close cir 0", "open frontend -6", "emdtv: done"]
    got = [l for l in lines if l in answers]
    if got != answers:
        failures.append("answers %r" % got)
    if "module error" in out:
        failures.append("a built-in module did not start")
    if failures:
        failures.append("status %d, console:\n%s\n%s" % (p.returncode, out[-3000:],
                                                        p.stderr.decode()[-1000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
