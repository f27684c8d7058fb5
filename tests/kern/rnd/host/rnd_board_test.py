#!/usr/bin/env python3
"""The random devices on the booted board: the first program of a root
image (tools/mkrootimg.sh) prints one line per answer; the lines are
compared with the devices' rules, and the /dev/urandom stream it prints is
handed to Debian's rngtest.

    rnd_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
EINVAL, EWOULDBLOCK, E2BIG = 22, 35, 7

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "rnd: done\n" not in out:
    failures.append("run: status %d\n%s\n--- console ---\n%s"
                    % (p.returncode, p.stderr.decode(errors="replace")[-2000:], out))

want = [
    "open urandom 1 0",
    "add 513 %d 0" % -EINVAL,
    "add 100 0 400",
    "entcnt 0 1",
    "write 2000 1024 2048",
    "srcnum 11 %d 0" % -EINVAL,
    "srcnum past 0 0",
    "random 100 16 0",
    "random again %d 0" % -EWOULDBLOCK,
    "random blocking 16 0",
    "random blocking again 16 0",
    "urandom 1000 1000 0",
    "urandom 8 8 0",
    "urandom 0 0 0",
    "kern.urandom 0 4",
    "kern.arandom 16 0 16",
    "kern.arandom nonzero 1 0",
    "kern.arandom 300 %d 0" % -E2BIG,
    "kern.arandom 256 0 256",
    "kern.arandom 257 %d 0" % -E2BIG,
    "stream 5004 0",
]
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)

stream = bytes.fromhex("".join(l[4:] for l in out.splitlines() if l.startswith("hex ")))
if len(stream) == 5004:
    # A good source fails one block in about a thousand; a broken one fails
    # both, so one failure of two is taken as chance.
    r = subprocess.run(["rngtest", "-c", "2"], input=stream, capture_output=True)
    text = r.stderr.decode()
    if "FIPS 140-2 successes: 2" not in text and "FIPS 140-2 successes: 1" not in text:
        failures.append("rngtest on /dev/urandom:\n" + text)
else:
    failures.append("stream of %d bytes" % len(stream))

if failures:
    print("\n".join(failures))
    sys.exit(1)
