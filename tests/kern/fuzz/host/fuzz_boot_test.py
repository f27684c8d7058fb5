#!/usr/bin/env python3
"""Boots the wd0e image with the system-call fuzzer as /sbin/init and
reads its console to the end: the run fails on a panic, on a sanitizer
report, on a missing "fuzz done" line within the bound, and on a non-zero
exit of the board.

    fuzz_boot_test.py BUILD_DIR FUZZ_PROGRAM MKROOTIMG [BOUND_SECONDS]
"""

import os
import select
import subprocess
import sys
import tempfile
import time

build, program, mkroot = sys.argv[1:4]
BOUND = int(sys.argv[4]) if len(sys.argv) > 4 else 240


def bad(line):
    return "panic" in line or "runtime error" in line


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    p = subprocess.Popen([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # No input: the halted board's "press any key" ends at once.
    p.stdin.close()
    p.stdin = None
    out, err = b"", b""
    open_fds = [p.stdout, p.stderr]
    end = time.monotonic() + BOUND
    hung = False
    # Read both streams until the board stops; a panic ends the run at
    # once (the board would reboot and run again).
    while open_fds:
        left = end - time.monotonic()
        if left <= 0:
            hung = True
            break
        r, _, _ = select.select(open_fds, [], [], left)
        for f in r:
            chunk = os.read(f.fileno(), 65536)
            if not chunk:
                open_fds.remove(f)
            elif f is p.stdout:
                out += chunk
            else:
                err += chunk
        if b"panic" in out or b"runtime error" in err:
            time.sleep(0.5)
            break
    if p.poll() is None:
        p.kill()
    rest_out, rest_err = p.communicate()
    out = (out + rest_out).decode(errors="replace").replace("\r", "")
    err = (err + rest_err).decode(errors="replace")

failures = []
if hung:
    failures.append("no end within %d s" % BOUND)
for text, where in ((out, "console"), (err, "stderr")):
    for line in text.splitlines():
        if bad(line):
            failures.append("%s: %s" % (where, line))
            break
if not any(line.startswith("fuzz done: ") for line in out.splitlines()):
    failures.append("no \"fuzz done\" line")
if p.returncode != 0:
    failures.append("exit status %d" % p.returncode)
if failures:
    print("\n".join(failures))
    print("--- console ---\n%s\n--- stderr ---\n%s" % (out, err))
    sys.exit(1)
print("\n".join(l for l in out.splitlines() if l.startswith("fuzz")))
