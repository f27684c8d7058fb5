#!/usr/bin/env python3
"""The memory devices on the booted board, as the first program of a root
image sees them (tests/userprog/mem_prog.c): null, zero, the page the
host's loader filled with the boot arguments, the mappings that fail, the
ioctls and a minor that does not exist.

    mem_board_test.py BUILD_DIR PROGRAM MKROOTIMG

The page the loader filled lies below the kernel's image, which the kernel
never hands out, so it holds the arguments in both builds.
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
failures = []
ARGS = "zorvex-mem-page-from-the-host"

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root,
                        "--bootargs", ARGS], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "the board halted" not in err or "mem: done\n" not in out:
        failures.append("run: status %d, %r" % (p.returncode, err[-2000:]))
    lines = out.split("\n")
    EFAULT, ENXIO, ENOTTY, EINVAL, EOPNOTSUPP = 14, 6, 25, 22, 45
    want = [
        "remount: 0",
        "mknod: 0", "mknod: 0", "mknod: 0", "mknod: 0", "mknod: 0",
        "null read: 0",
        "null write: 7777",
        "null mmap: -%d" % EINVAL,
        "ioctl FIONBIO: 0",
        "ioctl FIOASYNC off: 0",
        "ioctl FIOASYNC on: -%d" % EOPNOTSUPP,
        "ioctl FIOGETOWN: -%d" % ENOTTY,
        "ioctl other: -%d" % EOPNOTSUPP,
        "zero read: 10000 nonzero 0",
        "zero write: 5000",
        # The mapping layer makes the zero device anonymous memory before
        # the driver is asked.
        "zero mmap: 0",
        "mem read: 4096",
        "mem page: [%s]" % ARGS,
        "mem mmap: 0",
        "mem mapped: [%s]" % ARGS,
        "mem mmap past the end: -%d" % EINVAL,
        "mem read past the end: -%d" % EFAULT,
        "kmem mmap: -%d" % EINVAL,
        "kmem read unmapped: -%d" % EFAULT,
        "minor3 read: -%d" % ENXIO,
        "mem: done",
    ]
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("missing after line %d: %r" % (at, w))
            break
        at = lines.index(w, at) + 1
    if failures:
        sys.stderr.write(out[-4000:])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
