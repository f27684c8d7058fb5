#!/usr/bin/env python3
"""The ATAPI CD drive model on the booted board: the ATAPI bus probes it
behind the SATA controller's second port, cd0 attaches, and the first
program of a root image reads its raw partition and reaches it through the
pass-through; the blocks it reads are compared with the ISO image xorriso
made.

    atapi_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
failures = []


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a_hex  # noqa: E402


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    src = os.path.join(tmp, "src")
    os.mkdir(src)
    with open(os.path.join(src, "data.bin"), "wb") as f:
        f.write(bytes((i * 7 + (i >> 11)) & 0xff for i in range(200 * 1024)))
    iso = os.path.join(tmp, "cd.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "ZRVXCD", "-o", iso, src],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(iso, "rb") as f:
        image = f.read()
    blocks = len(image) // 2048

    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root,
                        "--atapi", iso], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "the board halted" not in err or "atapi: done\n" not in out:
        failures.append("run: status %d, %r" % (p.returncode, err[-2000:]))
    lines = out.split("\n")

    want = [
        "atapibus0 at atabus1: 2 targets",
        "cd0 at atapibus0 drive 0: <ZRVX simulated CD-ROM, ZRVX0001, 1.0> cdrom removable",
        "remount: error 0",
        "mknod: error 0",
        "open: 0",
        "raw: 65536 %s " % fnv1a_hex(image[:65536]),
        "raw: 65536 %s " % fnv1a_hex(image[65536:131072]),
        "raw 512: -22",
        "inquiry: error 0 retsts 0 key 0 asc 0 used 36",
        "inquiry: type 5 rmb 1 vendor ZRVX    CD-ROM          1.0 ",
        # The open took the power-on unit attention.
        "tur: error 0 retsts 0 key 0 asc 0 used 0",
        "tur: error 0 retsts 0 key 0 asc 0 used 0",
        "capacity: error 0 retsts 0 key 0 asc 0 used 8",
        "capacity: last %d block 2048" % (blocks - 1),
        "read: error 0 retsts 0 key 0 asc 0 used 4096",
        "read: %s %s " % (fnv1a_hex(image[16 * 2048:17 * 2048]),
                          fnv1a_hex(image[17 * 2048:18 * 2048])),
        "read: error 0 retsts 0 key 0 asc 0 used 65536",
        "read: %s " % fnv1a_hex(image[:65536]),
        "split: error 5 retsts 0 key 0 asc 0 used 0",
        "beyond: error 0 retsts 3 key 5 asc 33 used 0",
        # The bus is atapibus0; an ATAPI address has no LUN (the record comes back zeroed).
        "ident: error 0 type 1 bus 0 target 0 lun 0",
        "ro inquiry: error 0 retsts 0 key 0 asc 0 used 36",
        "ro tur: error 9 retsts 0 key 0 asc 0 used 0",
        "atapi: done",
    ]
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("missing after line %d: %r" % (at, w))
            break
        at = lines.index(w, at) + 1
    # The kernel's message shows ahead of the program's buffered lines.
    if "cd0(mvsata0:1:0): physio split the request.. cannot proceed" not in lines:
        failures.append("no split message")
    if failures:
        failures.append("--- console ---\n" + out)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
