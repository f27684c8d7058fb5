#!/usr/bin/env python3
"""Wiring sequences as the first program of the booted DE2120 image runs
them (tests/userprog/wire_prog.c): every call answers as the table below
says, the board goes on to halt, and the pages wired in the process's pmap
come back to none.

    wire_boot_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

image, program, mkroot = sys.argv[1:4]
failures = []

EINVAL, ENOMEM, EBUSY = "error 22", "error 12", "error 16"

# (call, answer, pages wired after it); "all" is what mlockall wired.
STEPS = [
    # A zero length wires nothing and leaves no empty entry behind.
    ("mlock 0 bytes inside a mapping", "0", "0"),
    ("munlock 0 bytes inside a mapping", "0", "0"),
    ("mlock 0 bytes at a mapping's start", "0", "0"),
    ("mlock 0 bytes inside an untouched large mapping", "0", "0"),
    ("mlock 0 bytes unmapped", ENOMEM, "0"),
    ("mlock 1 byte", "0", "1"),
    ("munlock 1 byte", "0", "0"),
    ("mlock 2 bytes across a page boundary", "0", "2"),
    ("munlock 2 bytes across a page boundary", "0", "0"),
    ("munlock of pages not wired", EINVAL, "0"),
    # Ends past the top of the 32-bit space are refused.
    ("mlock length 0xffffffff", EINVAL, "0"),
    ("mlock length rounding past the top", EINVAL, "0"),
    ("mlock 2 pages from the last page", EINVAL, "0"),
    ("munlock length 0xffffffff", EINVAL, "0"),
    ("madvise length 0xffffffff", EINVAL, "0"),
    # One unwiring undoes any number of wirings.
    ("mlock 8 pages", "0", "8"),
    ("mlock 8 pages again", "0", "8"),
    ("munlock 8 pages once", "0", "0"),
    ("mlock 2 pages", "0", "2"),
    ("mmap 0 bytes fixed and wired", "mapped", "2"),
    ("mmap 1 page fixed over a wired page", "mapped", "1"),
    ("mmap 1 byte fixed and wired", "mapped", "2"),
    ("munmap the wired byte", "0", "1"),
    ("munlock the page left wired", "0", "0"),
    ("store to the new page", "0", "0"),
    # The extension of a wired mapping is not wired; a move leaves the
    # wiring behind with the old range.
    ("mlock 4 pages to be resized", "0", "4"),
    ("mremap growing in place to 8 pages", "in place", "4"),
    ("mlock 0 bytes at the old end", "0", "4"),
    ("mremap shrinking to 2 pages", "in place", "2"),
    ("mremap 4097 bytes to 1 byte", "in place", "1"),
    ("mremap to 0 bytes", EINVAL, "1"),
    ("mremap moving to a fixed address", "moved", "0"),
    ("munlock of the moved page", EINVAL, "0"),
    ("the moved page holds its store", "yes", "0"),
    ("munmap the moved page", "0", "0"),
    ("mlock 8 pages for advice", "0", "8"),
    ("madvise 0 bytes random", "0", "8"),
    ("madvise 0 bytes will need", "0", "8"),
    ("madvise 0 bytes do not need", "0", "8"),
    ("madvise 1 page random", "0", "8"),
    ("madvise 2 bytes across a page boundary do not need", "0", "8"),
    ("madvise free of wired pages", EBUSY, "8"),
    ("madvise free 0 bytes of pages not wired", "0", "8"),
    ("munlock 8 pages after advice", "0", "0"),
    # An empty wiring whose neighbour is then unmapped, then munlockall.
    ("mlock 0 bytes inside another mapping", "0", "0"),
    ("munmap from there", "0", "0"),
    ("mlock 2 pages before munlockall", "0", "2"),
    ("munlockall through the indirect call", "0", "0"),
    # The child wires nothing of its own and sees the parent's stores.
    ("mlock 0 bytes before fork", "0", "0"),
    ("mlock 3 pages before fork", "0", "3"),
    ("fork", "child status 0", "3"),
    ("munlock 3 pages after fork", "0", "0"),
    ("mlockall with no flag", EINVAL, "0"),
    ("mlockall with an unknown flag", EINVAL, "0"),
    ("mlockall current and future", "0", "all"),
    ("mmap 2 pages", "mapped", "all+2"),
    ("mlock 0 bytes inside the new mapping", "0", "all+2"),
    ("mremap shrinking the new mapping to 1 page", "in place", "all+1"),
    ("mlock 0 bytes with everything wired", "0", "all+1"),
    ("fork with everything wired", "child status 0", "all+1"),
    ("munlockall after mlockall", "0", "0"),
    ("mmap 1 page after munlockall", "mapped", "0"),
    ("munmap it", "0", "0"),
    ("all stores intact", "bad 0", "0"),
]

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
    if status != 0 or "wire: halting\n" not in out or "the board halted" not in err:
        failures.append("the run did not halt: status %d, %r" % (status, err[-2000:]))

    lines = [l[len("wire: "):] for l in out.split("\n") if l.startswith("wire: ")]
    got = [l for l in lines if not l.startswith(("at the ", "mlockall wired", "halting"))]
    want = ["%s: %s wired %s" % s for s in STEPS]
    for i, w in enumerate(want):
        g = got[i] if i < len(got) else None
        if g != w:
            failures.append("step %d: want %r, got %r" % (i, w, g))
            break
    for when in ("start", "end"):
        if "at the %s wired 0" % when not in lines:
            failures.append("wired pages at the %s not 0" % when)
    # mlockall wires at least the table's own mappings (8 + 512 + 1 pages).
    m = re.search(r"^mlockall wired (\d+)$", "\n".join(lines), re.M)
    if m is None or not 521 <= int(m.group(1)) < 2048:
        failures.append("mlockall wired %r" % (m and m.group(1),))
    if failures:
        failures.append("--- console ---\n" + out[-6000:])

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
