#!/usr/bin/env python3
"""Boots the wd0e image with the stop program as /sbin/init: the board
must keep its clock through a child left stopped under trace and children
suspended with their alarm blocked, so the parent's timed waits end them
and the program reaches "stop done". A board that stops is ended by the
machine's watchdog, whose report is shown.

    stop_boot_test.py BUILD_DIR PROGRAM MKROOTIMG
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

lines = [l for l in out.splitlines() if l.startswith("stop")]
failures = []
if p.returncode != 0:
    failures.append("exit status %d" % p.returncode)
if "stop done" not in lines:
    failures.append("no \"stop done\" line")
# Each suspended child sleeps through its blocked alarm until the parent's
# bound ends it with SIGKILL.
killed = [l for l in lines if l.startswith("stop: suspended child ended with status 9")]
if len(killed) != 3:
    failures.append("%d suspended children ended by the parent, not 3" % len(killed))
if "stop: traced child status 7807" not in lines:
    failures.append("the traced child was not seen stopped by SIGUSR1 (0x1e7f)")
if failures:
    print("\n".join(failures))
    print("--- console ---\n%s\n--- stderr ---\n%s" % (out, err))
    sys.exit(1)
print("\n".join(lines))
