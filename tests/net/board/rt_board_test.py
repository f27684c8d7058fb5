#!/usr/bin/env python3
"""Routing sockets and interface requests on the booted board: an FFS root
image whose /sbin/init is tests/net/board/rt_prog.c boots on
zorvex-DE2120-wd0e. The program's answers are checked here, and its sysctl
interface dump (printed in hex) is decoded by this reader of the message
layouts: route header 120 bytes, address header 24, interface header 152,
addresses rounded up to 8 bytes (a length of 0 taking 8).

    rt_board_test.py BUILD_DIR PROGRAM MKFFS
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
    "route socket: 0", "root add: ESRCH",
    "length mismatch: EINVAL", "version 3: EPROTONOSUPPORT",
    # A message refused before it was read goes back as written.
    "refused reply length: 128", "version reply errno: 43",
    "get without table: ESRCH", "get reply type: 4", "get reply seq: 3",
    "get reply errno: 3", "get reply pid is ours: 1",
    "useloopback off: 0", "alone own copy: 0", "two own copy: 0", "two other copy: 1",
    "three listeners served: 3", "inet route socket: 0", "inet socket pending: 0",
    "address request on a routing socket: EOPNOTSUPP", "routing ioctl: EOPNOTSUPP",
    "ifconf measure: 0", "ifconf size per 144: 1", "ifconf 100 bytes: 0",
    # The board's Ethernet port attaches before the loopback.
    "ifconf 100 untouched: 1", "ifconf first: mvgbe0",
    "get flags: 0", "lo0 loopback: 1", "set flags: 0", "ifinfo type: 20",
    "mtu 65961: EINVAL", "mtu 65960: 0", "mtu now: 65960", "get capabilities: 0",
    "capability not offered: EINVAL", "get flags nosuch0: ENXIO",
    "create lo1: 0", "create lo1 again: EEXIST", "destroy lo1: 0", "destroy lo0: EPERM",
    "link socket: 0", "link address get: 0", "link address family: 18",
    "link socket close: 0",
    # An ordinary user may open and ask, not change.
    "user route socket: 0", "user get: ESRCH", "user add: EACCES", "user get flags: 0",
    "user set flags: EPERM", "user create lo2: EPERM", "user status: 0",
    "dump measure: 0", "dump small: ENOMEM", "dump: 0", "dump measure is 11/10: 1",
    "route dump: 0", "dump two names: EINVAL", "dump op 9: EINVAL",
    # An address brings the tap up and IPv6 with it; preferences keep to
    # the socket's family; IPv6 hears of a link MTU below its minimum.
    "create tap0: 0", "inet socket: 0", "tap0 address: 0", "tap0 up: 1",
    "tap0 ipv6 started: 1", "inet preference: 0",
    "inet6 preference on an inet socket: EINVAL", "mvgbe0 mtu 1000: 0",
    "nd6_setmtu0: new link MTU on mvgbe0 (1000) is too small for IPv6 which needs 1280",
]
CHANGEABLE = 0x70AD


def value(out, name):
    for l in out.splitlines():
        if l.startswith(name + ": "):
            return l[len(name) + 2:]
    failures.append("missing %r" % name)
    return None


def rounded(n):
    return 8 if n == 0 else (n + 7) & ~7


def decode(data):
    """The dump as (type, index, addresses) records; addresses by slot."""
    msgs = []
    off = 0
    while off < len(data):
        length, version, mtype = struct.unpack_from("<HBB", data, off)
        if version != 4 or length < 24 or off + length > len(data):
            failures.append("bad message at %d: %d %d %d" % (off, length, version, mtype))
            return msgs
        if mtype == 20:
            addrs, flags, index = struct.unpack_from("<IIH", data, off + 4)
            hdr = 152
        elif mtype in (12, 13, 21):
            addrs, flags, metric, index = struct.unpack_from("<IiiH", data, off + 4)
            hdr = 24
        else:
            failures.append("unexpected type %d" % mtype)
            return msgs
        p = off + hdr
        sas = {}
        for slot in range(9):
            if addrs & (1 << slot):
                salen = data[p]
                sas[slot] = data[p:p + salen]
                p += rounded(salen)
        if p != off + length:
            failures.append("addresses end at %d, message at %d" % (p - off, length))
        msgs.append((mtype, index, flags, sas))
        off += length
    return msgs


def check_dump(out):
    data = bytes.fromhex("".join(l[4:] for l in out.splitlines() if l.startswith("hex ")))
    msgs = decode(data)
    infos = [m for m in msgs if m[0] == 20]
    lo0 = [m for m in infos if 4 in m[3] and len(m[3][4]) >= 8 and
           m[3][4][8:8 + m[3][4][5]] == b"lo0"]
    if len(lo0) != 1:
        failures.append("no single interface message for lo0: %r" % (msgs,))
        return
    _, index, flags, sas = lo0[0]
    sdl = sas[4]
    sdl_len, fam, sdl_index = struct.unpack_from("<BBH", sdl, 0)
    if fam != 18 or sdl_index != index or sdl_len != len(sdl):
        failures.append("lo0 link address %r (index %d)" % (sdl, index))
    if not flags & 0x8:
        failures.append("lo0 flags %#x lack loopback" % flags)
    if len(set(m[1] for m in infos)) != len(infos):
        failures.append("interface indexes repeat: %r" % [m[1] for m in infos])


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
    if p.returncode != 0 or "rt: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    before, after = value(out, "flags before"), value(out, "flags after")
    if before is not None and after is not None:
        want = (int(before) & ~CHANGEABLE | 0xFFFF & CHANGEABLE) & 0xFFFF
        if int(after) != want:
            failures.append("flags after %#x, want %#x" % (int(after), want))
    arrival, departure = value(out, "arrival"), value(out, "departure")
    if arrival is None or not arrival.startswith("lo1 what 0 length 24"):
        failures.append("arrival %r" % arrival)
    if departure is None or not departure.startswith("lo1 what 1 length 24"):
        failures.append("departure %r" % departure)
    check_dump(out)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])


with tempfile.TemporaryDirectory() as tmp:
    run(tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
