#!/usr/bin/env python3
"""Key sockets on the booted board: an FFS root whose /sbin/init is
tests/netipsec/key_prog.c boots on the wd0e image with the key engine
linked in; each case prints "name: answer", every reply a "reply:" line.

    key_board_test.py IMAGE PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

image, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512

EXPECT = [
    "key socket: 0",
    "15 bytes: EINVAL", "15 bytes out_tooshort: 1",
    "24 bytes with len 2: EINVAL", "24 bytes with len 2 out_invlen: 1",
    "extension short of its len: EINVAL", "no reply: 1",
    "two SA extensions: EINVAL", "two SA extensions out_dupext: 1", "no reply to them: 1",
    "prefix 33: EINVAL", "prefix 0: 0", "mixed families: EINVAL",
    "add with satype 1: EINVAL", "expire from a user: EINVAL",
    "unique reqid 0x4000 becomes: 16385",
    "spdflush: 0", "first id: 1", "ids apart by: 1", "spdadd twice: errno17",
    "spdupdate takes a new id: 1", "direction 0: EINVAL", "direction 3: EINVAL",
    "ipsec without a request: EINVAL", "bypass: EINVAL", "setidx without a request: 0",
    "spddelete2 of the replaced id: EINVAL", "spdget of the replaced id: errno02",
    "spdflush with an extension: EINVAL", "spddump sequences: 2 1 0",
    "spddelete2: 0", "spdget after delete: errno02", "spddump empty: errno02",
    "promisc with satype 1: 0", "promiscuous sender copies: 2", "wrapped copies: 1",
    "promisc with satype 2: EINVAL",
    "register esp: 0", "register esp again: errno17", "register satype 0: 0",
    "registered socket heard it: 1",
    "stats counters: 530", "dumpsp with a component: EINVAL", "dumpsp written: EPERM",
    "dumpsa esp without SAs: errno02", "larval_lifetime: 30",
    "key socket as user: EPERM",
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    p = subprocess.run([image, "--disk", disk], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "key: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if "reply: type " not in out:
        failures.append("no reply lines")
    if "key_parse: address family mismatched.\n" not in out:
        failures.append("the mixed families were not logged")
    # 0x41 prints the reference stamps, 0x40 alone nothing: one policy
    # add under each gives one stamp of a new policy. (The kernel's lines
    # and the program's may interleave, so they are counted, not placed.)
    stamps = out.count("DP key_newsp from ")
    if stamps != 1:
        failures.append("new-policy stamps: %d" % stamps)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
