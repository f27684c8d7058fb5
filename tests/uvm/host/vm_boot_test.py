#!/usr/bin/env python3
"""The mapping calls as the first program of the booted DE2120 image sees
them (tests/userprog/vm_prog.c): refused mremap ranges, stores through a
shared mapping of an ext2 file, read back through read(2) on the board and
through debugfs from the image afterwards, and the first limits.

    vm_boot_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

image, program, mkroot = sys.argv[1:4]
failures = []

MREMAP_CASES = [
    "old end wraps to 0", "old end wraps past 0", "old size rounds past the top",
    "old size 0", "new size 0", "new size rounds to 0", "fixed new range wraps",
    "fixed new range wraps to 0", "old address unaligned", "fixed new address unaligned",
    "unknown flag", "alignment below a page",
]


def pattern(i):
    return ord("a") + i % 23


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    try:
        run = subprocess.run([image, "--disk", root], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60)
        out = run.stdout.decode(errors="replace").replace("\r", "")
        err = run.stderr.decode(errors="replace")
        status = run.returncode
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode(errors="replace").replace("\r", "")
        err, status = "timed out", -1
    if status != 0 or "vm: halting\n" not in out or "the board halted" not in err:
        failures.append("the run did not halt: status %d, %r" % (status, err))

    for name in MREMAP_CASES:
        want = "vm: mremap %s: error 22, old mapping intact\n" % name
        if want not in out:
            failures.append("missing %r" % want)
    for when in ("while mapped", "after munmap", "after reopen"):
        want = "vm: read(2) %s: stores seen\n" % when
        if want not in out:
            failures.append("missing %r" % want)
    for want in ("vm: mapping shows the file\n", "vm: read(2) after msync: store seen\n", "vm: mapping after write(2): write seen\n", "vm: fsync 00000000 \n",
                 "vm: msync 00000000 \n", "vm: sync 00000000 \n"):
        if want not in out:
            failures.append("missing %r" % want)

    limits = {}
    for m in re.finditer(r"vm: rlimit (\w+) soft (\w{8}) (\w{8}) hard (\w{8}) (\w{8}) \n", out):
        limits[m.group(1)] = (int(m.group(2) + m.group(3), 16), int(m.group(4) + m.group(5), 16))
    if limits.get("data") != (128 << 20, 512 << 20):
        failures.append("data limits %r" % (limits.get("data"),))
    if limits.get("dataset") != (256 << 20, 512 << 20) or "vm: setrlimit data 00000000 \n" not in out:
        failures.append("data limits after setrlimit %r" % (limits.get("dataset"),))
    # The program's data segment starts low; the mappings come 512 MiB on.
    m = re.search(r"vm: default mapping at (\w{8}) \n", out)
    if m is None or not 0x20000000 <= int(m.group(1), 16) < 0x21000000:
        failures.append("default mapping address %r" % (m and m.group(1),))
    rss = limits.get("rss")
    memlock = limits.get("memlock")
    # Both follow the free memory at boot: below the board's 512 MiB.
    if rss is None or rss[0] != rss[1] or not 0 < rss[1] < (512 << 20):
        failures.append("resident-size limits %r" % (rss,))
    elif memlock != (rss[1] // 3, rss[1]):
        failures.append("locked-memory limits %r, resident %r" % (memlock, rss))

    # The file as e2fsprogs reads it from the partition.
    cat = subprocess.run(["debugfs", "-R", "cat /vmfile", root + "?offset=1048576"],
                         capture_output=True)
    data = cat.stdout
    want = bytearray(pattern(i) for i in range(3 * 4096))
    want[100] = ord("X")
    want[4096 + 5] = ord("Y")
    want[2 * 4096 + 7] = ord("Z")
    want[2 * 4096 + 9] = ord("W")
    if data != bytes(want):
        diff = [i for i in range(min(len(data), len(want))) if data[i] != want[i]][:8]
        failures.append("/vmfile on the image: %d bytes, differs at %r" % (len(data), diff))
    if failures:
        failures.append("--- console ---\n" + out)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
