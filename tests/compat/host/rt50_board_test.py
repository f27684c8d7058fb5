#!/usr/bin/env python3
"""The release-5.0 routing socket on the booted board: an FFS root image
whose /sbin/init is tests/compat/rt50_prog.c boots on zorvex-DE2120-wd0e.
Its answers are checked here, and its old interface dumps (hex) are decoded
by this reader of the old layouts: interface header 144 bytes (type 15) or
84 bytes (type 14, the release-1.4 list), address header 20 (type 12),
addresses rounded up to 4 bytes (a length of 0 taking 4). The two lists
and the two notices of one change must agree field by field, the 84-byte
form holding the low 32 bits of each 64-bit counter.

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
    "1.4 interface dump measure: 0", "1.4 interface dump: 0",
    "1.4 interface dump within the measure: 1",
    "1.4 interface dump in 40 bytes: ENOMEM", "1.4 interface dump in 40 bytes wrote: 0",
    "1.4 interface dump in 40 bytes left byte 40: 1",
    "get lo0 flags: 0", "lo0 down: 0", "lo0 down 1.4 notices: 1", "lo0 up: 0",
]


def value(out, name):
    for l in out.splitlines():
        if l.startswith(name + ": "):
            return l[len(name) + 2:]
    failures.append("missing %r" % name)
    return None


def rounded(n):
    return 4 if n == 0 else (n + 3) & ~3


def hexdata(out, tag):
    return bytes.fromhex("".join(l[len(tag) + 1:] for l in out.splitlines()
                                 if l.startswith(tag + " ")))


def oif_fields(data, off, mtype):
    """An interface message's state in one form: (flags as the 32-bit
    word, index, type, addrlen, hdrlen, [mtu, metric, speed, 11 counters]
    cut to 32 bits, change seconds, microseconds)."""
    flags, index = struct.unpack_from("<iH", data, off + 8)
    itype, alen, hlen = struct.unpack_from("<BBB", data, off + 16)
    if mtype == 15:
        nums = struct.unpack_from("<3Q11Q", data, off + 24)
        sec, usec = struct.unpack_from("<ii", data, off + 136)
        # The 144-byte form keeps the 16-bit flags unsigned; the
        # release-1.4 form widens them with their sign.
        flags = flags if flags < 0x8000 else flags - 0x10000
        nums = [n & 0xffffffff for n in nums]
    else:
        nums = list(struct.unpack_from("<14I", data, off + 20))
        sec, usec = struct.unpack_from("<ii", data, off + 76)
    return (flags, index, itype, alen, hlen, nums, sec, usec)


def interfaces(data, want_type, what):
    """The interface messages of a list by name: name -> fields."""
    off, found, addrs = 0, {}, 0
    while off < len(data):
        length, version, mtype = struct.unpack_from("<HBB", data, off)
        if version != 3 or length == 0 or off + length > len(data):
            failures.append("%s: bad message at %d: %d %d %d" % (what, off, length, version, mtype))
            return found, addrs
        hdr = {15: 144, 14: 84, 12: 20}.get(mtype)
        if hdr is None or mtype not in (want_type, 12):
            failures.append("%s: unexpected type %d" % (what, mtype))
            return found, addrs
        mask, = struct.unpack_from("<I", data, off + 4)
        p, name = off + hdr, None
        for slot in range(9):
            if mask & (1 << slot):
                salen = data[p]
                if mtype != 12 and slot == 4:
                    nlen = data[p + 5]
                    name = data[p + 8:p + 8 + nlen].decode()
                p += rounded(salen)
        if p != off + length:
            failures.append("%s: addresses end at %d, message at %d" % (what, p - off, length))
        if mtype == 12:
            addrs += 1
        else:
            found[name] = oif_fields(data, off, mtype)
        off += length
    return found, addrs


def check_14(out):
    old, _ = interfaces(hexdata(out, "hex"), 15, "144-byte list")
    new, addrs = interfaces(hexdata(out, "hex14"), 14, "1.4 list")
    if sorted(old) != sorted(new) or "lo0" not in new:
        failures.append("the two interface lists differ: %r %r" % (sorted(old), sorted(new)))
    for name in new:
        if name in old and old[name] != new[name]:
            failures.append("%s: 1.4 list %r, 144-byte list %r" % (name, new[name], old[name]))
    if addrs == 0:
        failures.append("no address messages in the 1.4 list")
    if "lo0" in new and new["lo0"][2] != 24:
        failures.append("lo0 listed with type %d" % new["lo0"][2])
    n14, n15 = hexdata(out, "notice14"), hexdata(out, "notice15")
    if len(n14) != 84 or n14[:4] != bytes([84, 0, 3, 14]):
        failures.append("1.4 notice: %s" % n14.hex())
        return
    if len(n15) < 144:
        failures.append("144-byte notice: %s" % n15.hex())
        return
    a, b = oif_fields(n14, 0, 14), oif_fields(n15, 0, 15)
    if a != b:
        failures.append("notices of one change differ: 1.4 %r, 144-byte %r" % (a, b))
    if a[0] & 1:
        failures.append("lo0 down announced as up")
    if struct.unpack_from("<I", n14, 4)[0] != 0:
        failures.append("1.4 notice with addresses")


def check_dump(out):
    data = hexdata(out, "hex")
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
    check_14(out)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])


with tempfile.TemporaryDirectory() as tmp:
    run(tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
