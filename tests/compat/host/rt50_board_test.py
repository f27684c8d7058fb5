#!/usr/bin/env python3
"""The release-5.0 routing socket on the booted board: an FFS root image
whose /sbin/init is tests/compat/rt50_prog.c boots on zorvex-DE2120-wd0e.
Its answers are checked here, and its old interface dump (hex) is decoded
by this reader of the old layouts: interface header 144 bytes (type 15),
address header 20 (type 12), addresses rounded up to 4 bytes (a length of
0 taking 4).

    rt50_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import struct
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512
failures = []

EXPECT = [
    "oroute socket: 0", "version 4: EPROTONOSUPPORT", "version 4 reply errno: 43",
    "75 bytes: EINVAL", "75 bytes reply: 0",
    "add address: 0", "address notice: 12", "route notice after it: 1",
    "get with name: 0", "get reply done: 1", "get reply length: 1",
    "get reply interface name lo0: 1", "get reply addresses fill it: 1",
    "lengths 6 and 0 in 8 bytes: EINVAL",
    "fuzz replies of their own length: 1", "add route: 0", "add reply done: 1",
    "route dump measure: 0", "route dump small: ENOMEM", "route dump: 0",
    "route dump has routes: 1", "route dump small filled the first message: 1",
    "old interface dump: 0",
]


def value(out, name):
    for l in out.splitlines():
        if l.startswith(name + ": "):
            return l[len(name) + 2:]
    failures.append("missing %r" % name)
    return None


def rounded(n):
    return 4 if n == 0 else (n + 3) & ~3


def check_dump(out):
    data = bytes.fromhex("".join(l[4:] for l in out.splitlines() if l.startswith("hex ")))
    off, names, addrs = 0, [], 0
    while off < len(data):
        length, version, mtype = struct.unpack_from("<HBB", data, off)
        if version != 3 or off + length > len(data):
            failures.append("bad message at %d: %d %d %d" % (off, length, version, mtype))
            return
        if mtype == 15:
            mask, = struct.unpack_from("<I", data, off + 4)
            hdr = 144
            mtu, = struct.unpack_from("<Q", data, off + 24)
            if mtu == 0:
                failures.append("interface message without an MTU")
        elif mtype == 12:
            mask, = struct.unpack_from("<I", data, off + 4)
            hdr = 20
            addrs += 1
        else:
            failures.append("unexpected type %d" % mtype)
            return
        p = off + hdr
        for slot in range(9):
            if mask & (1 << slot):
                salen = data[p]
                if mtype == 15 and slot == 4:
                    nlen = data[p + 5]
                    names.append(data[p + 8:p + 8 + nlen].decode())
                p += rounded(salen)
        if p != off + length:
            failures.append("addresses end at %d, message at %d" % (p - off, length))
        off += length
    if "lo0" not in names:
        failures.append("no lo0 in the old interface dump: %r" % names)
    if addrs == 0:
        failures.append("no address messages in the old interface dump")


def run(tmp):
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "rt50: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if value(out, "lengths 6 and 0 in 12 bytes") not in ("0", "ESRCH"):
        failures.append("a 6-byte and a 0-byte address in 12 bytes were refused")
    check_dump(out)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])


with tempfile.TemporaryDirectory() as tmp:
    run(tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
