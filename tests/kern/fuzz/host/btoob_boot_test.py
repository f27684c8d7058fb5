#!/usr/bin/env python3
"""Boots the wd0e image with the Bluetooth out-of-band program as
/sbin/init: each protocol refuses the receive (EOPNOTSUPP) and leaves the
buffer to the socket layer, so the local pair after it closes and the
program reaches "btoob done". A board that stops is ended by the
machine's watchdog, whose report is shown.

    btoob_boot_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    try:
        p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root,
                            "--watchdog", "5"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        print("no end within 120 s")
        sys.exit(1)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")

lines = [l for l in out.splitlines() if l.startswith("btoob")]
failures = []
if p.returncode != 0:
    failures.append("exit status %d" % p.returncode)
if "panic" in out:
    failures.append("a panic")
if "btoob done" not in lines:
    failures.append("no \"btoob done\" line")
for proto in ("hci", "l2cap", "rfcomm", "sco"):
    want = "btoob: %s out-of-band receive -45" % proto
    if want not in lines:
        failures.append("no line \"%s\"" % want)
    if "btoob: %s closed 0" % proto not in lines:
        failures.append("%s socket not closed" % proto)
if failures:
    print("\n".join(failures))
    print("--- console ---\n%s\n--- stderr ---\n%s" % (out, err))
    sys.exit(1)
print("\n".join(lines))
