#!/usr/bin/env python3
"""The data mover's user device on the booted board: the first program of a
root image prints one line per answer, compared here with the device's
rules.

    dmoverio_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
ESRCH, ENXIO, EBUSY, EINVAL, ENOTTY, EAGAIN = 3, 6, 16, 22, 25, 35
POLLIN, POLLOUT = 1, 4

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "dmoverio: done\n" not in out:
    failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))


def crc32c(data, crc=0):
    # Reflected Castagnoli polynomial, bit by bit: the published check
    # value of "123456789" is 0xe3069283.
    crc ^= 0xffffffff
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82f63b78 if crc & 1 else 0)
    return crc ^ 0xffffffff


want = [
    "mknod 0 0",
    "open 1 0",
    "nosession %d %d" % (-ENXIO, -ENXIO),
    "ioctl %d %d" % (-ENOTTY, -ESRCH),
    "setfunc 0 %d" % -EBUSY,
    "emptyread %d 0" % -EAGAIN,
    # Writable at once, not readable.
    "poll 1 %d" % POLLOUT,
    "badlen %d %d" % (-EINVAL, -EINVAL),
    "write 48 0",
    "readable 1 %d" % (POLLIN | POLLOUT),
    "read 32 0",
    "resp0 100 0",
    "resp1 101 0",
    "filled 3000 0",
    "write1 24 0",
    "readable3 1 %d" % (POLLIN | POLLOUT),
    "short 16 102",
    "xor2 0 0",
    "unequal %d 0" % -EINVAL,
    "zero 0 0",
    "zerowrite 24 0",
    "zeroread 16 0",
    "zeroresp 9 %d" % EINVAL,
    "zeroimm 0 0",
    "crc 0 0",
    "crcwrite 24 0",
    "crcread 16 0",
    "crcimm %08x " % crc32c(b"123456789"),
    "busywrite 72 0",
    "close 0 0",
    "again 0 0",
    "negvec %d %d" % (-EINVAL, -EINVAL),
]
assert crc32c(b"123456789") == 0xe3069283
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)

if failures:
    print("\n".join(failures))
    print("--- console ---\n" + out)
    sys.exit(1)
