#!/usr/bin/env python3
"""UDP packets a second through the IP filter of the booted DE2120, which
forwards between this script's namespace A (10.92.1.1, on a bridge with
the TAP) and a namespace B behind it (10.92.2.2); /sbin/init is
tests/userprog/ipf_matrix_prog.c, whose addresses these are, loading rule sets from /rules when the
console asks. In one run, COUNT datagrams from A to B's port 9000 each
time, counted as they arrive in B, first to last:

- with 1,000 quick block rules for sources the packets do not have, then
  a pass (the set "r1000");
- with the same 1,000 sources in one address pool, loaded through the
  lookup minor, and one quick block rule for the pool before the pass
  (the set "p1000");
- against the same with the filter stopped.

    ipf_udp_bench.py IMAGE PROGRAM MKROOTIMG
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, line  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link  # noqa: E402

NAME = "bench_ipf_udp"
COUNT, RULES = 200000, 1000
TAP, BRIDGE = "zub0", "zubr0"
MAC = "00:11:22:33:44:57"
A, BOARD = "10.92.1.1", "10.92.1.2"
B, BOARD_B = "10.92.2.2", "10.92.2.1"
# B's counter: datagrams on 9000 until COUNT or a quiet second; how many,
# and the seconds from the first to the last.
RECV = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
s.bind(("0.0.0.0", 9000))
s.settimeout(30)
n, first, last = 0, None, None
try:
    while n < int(sys.argv[1]):
        s.recv(2048)
        last = time.monotonic()
        if first is None:
            first = last
            s.settimeout(1)
        n += 1
except socket.timeout:
    pass
print(n, (last - first) if n > 1 else 0, flush=True)
"""


def fail(why, board=None):
    print("%s: %s" % (NAME, why), flush=True)
    if board is not None:
        sys.stderr.write(board.text()[-3000:])
        board.kill()
    sys.exit(1)


def rule(flags, src=None):
    """A rule record for the board program: an IPv4 UDP rule, for one
    source host or any."""
    r, d = bytearray(400), bytearray(152)
    struct.pack_into("<II", r, 120, 1, flags)
    r[152] = 4
    d[0], d[56], d[3], d[59] = 4, 0xf, 17, 0xff
    if src is not None:
        d[8:12] = socket.inet_aton(src)
        d[64:68] = b"\xff\xff\xff\xff"
    body = bytes(r + d)
    return struct.pack("<II", 0, len(body)) + body


def pool_rule(flags, pool):
    """A rule record for the board program: an IPv4 UDP rule for the
    sources in address pool number pool."""
    r, d = bytearray(400), bytearray(152)
    struct.pack_into("<II", r, 120, 1, flags)
    r[152] = 4
    d[0], d[56], d[3], d[59] = 4, 0xf, 17, 0xff
    struct.pack_into("<HHI", d, 8, 1, 0, pool)     # pool, by number
    struct.pack_into("<i", d, 136, 2)               # the source a lookup
    body = bytes(r + d)
    return struct.pack("<II", 0, len(body)) + body


def lookup(cmd, name, node=b""):
    """A request on the lookup minor for the board program: command cmd
    on pool name of the filter's unit, with its node record if any."""
    op = struct.pack("<iiI16sII", 1, 0, 0, name.encode(), 0, 0)
    return struct.pack("<II", cmd, len(op) + len(node)) + op + node


def pool_node(addr):
    """The 124-byte pool node of one host, a positive entry."""
    n = bytearray(124)
    n[48], n[68] = 8, 8
    n[52:56] = socket.inet_aton(addr)
    n[72:76] = b"\xff\xff\xff\xff"
    return bytes(n)


def sources():
    return ["10.200.%d.%d" % (i >> 8, i & 0xff) for i in range(RULES)]


def disk(tmp, prog, mkroot):
    vol = os.path.join(tmp, "root.fs")
    subprocess.run([mkroot, "--volume", vol, prog, "8"], check=True, capture_output=True)
    path = os.path.join(tmp, "r1000")
    with open(path, "wb") as f:
        for src in sources():
            f.write(rule(0x8000 | 0x100 | 1, src))
        f.write(rule(0x8000 | 0x100 | 2))
    pool = os.path.join(tmp, "p1000")
    with open(pool, "wb") as f:
        f.write(lookup(60, "1"))
        for src in sources():
            f.write(lookup(67, "1", pool_node(src)))
        f.write(pool_rule(0x8000 | 0x100 | 1, 1))
        f.write(rule(0x8000 | 0x100 | 2))
    subprocess.run(["debugfs", "-w", "-f", "-", vol],
                   input=b"mkdir rules\nwrite %s rules/r1000\nwrite %s rules/p1000\n" %
                   (path.encode(), pool.encode()), check=True, capture_output=True)
    img = os.path.join(tmp, "root.img")
    with open(img, "wb") as f:
        f.seek(2048 * 512)
        with open(vol, "rb") as v:
            f.write(v.read())
    subprocess.run(["sfdisk", "-q", img], input=b"label: dos\nstart=2048, type=83\n", check=True,
                   capture_output=True)
    return img


def load(board, name, lookups, rules):
    """The set name loaded: its lookup requests and rules all taken."""
    board.send("L %s\n" % name)
    if not board.wait_for("ipf matrix: loaded %s" % name, 120):
        fail("set %s was not loaded" % name, board)
    for what, want in (("lookup", lookups), ("rule", rules)):
        taken = sum(1 for l in board.lines() if l.startswith("ipf matrix: %s %s " % (name, what)) and
                    l.endswith(": 0"))
        if taken != want:
            fail("set %s: %d %s records of %d taken" % (name, taken, what, want), board)


def rate(far, out):
    """COUNT datagrams A to B; B's packets a second and its seconds."""
    start = ('o=$1; shift; python3 -c "$@" >"$o" 2>&1 </dev/null & '
             'until ss -Hlun "sport = :9000" | grep -q .; do sleep 0.1; done')
    rc, _, _, err = far.run(["sh", "-c", start, "sh", out, RECV, str(COUNT)], 20)
    if rc != 0:
        return None
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    data = bytes(64)
    for _ in range(COUNT):
        s.sendto(data, (B, 9000))
    far.run(["sh", "-c", 'until [ -s "$1" ]; do sleep 0.1; done', "sh", out], 60)
    with open(out) as f:
        n, secs = f.read().split()
    n, secs = int(n), float(secs)
    return (n / secs, secs) if n > COUNT // 10 and secs > 0 else None


def main():
    image, prog, mkroot = sys.argv[1:4]
    host_namespace(NAME)
    with tempfile.TemporaryDirectory() as tmp:
        img = disk(tmp, prog, mkroot)
        far = link.routed_lan(TAP, BRIDGE, A + "/24", BOARD, "10.92.2.0/24", ("zuv0", "zuv1"),
                              B + "/24")
        board = hboard.Board([image, "--disk", img, "--tap", TAP, "--mac", MAC, "--realtime",
                              "--quiet-end", "60"], 280, typed=True)
        try:
            if not board.wait_for("ipf matrix: ready", 120):
                fail("the board never got ready", board)
            load(board, "r1000", 0, RULES + 1)
            # Both neighbours known to the board first (B has no route back).
            here = subprocess.run(["ping", "-c", "1", "-W", "20", BOARD], capture_output=True)
            there = far.run(["ping", "-c", "1", "-W", "20", BOARD_B], 30)
            if here.returncode or there[0]:
                fail("the board did not answer pings: %r %r" % (here, there), board)
            ruled = rate(far, os.path.join(tmp, "ruled"))
            load(board, "p1000", RULES + 1, 2)
            pooled = rate(far, os.path.join(tmp, "pooled"))
            board.send("E 0\n")
            if not board.wait_for("ipf matrix: disabled: 0", 60):
                fail("the filter did not stop", board)
            off = rate(far, os.path.join(tmp, "off"))
            board.send("Q\n")
            board.wait_for("ipf matrix: done", 60)
        finally:
            board.finish()
            far.close()
        if ruled is None or pooled is None or off is None:
            fail("B counted too few datagrams (%r, %r, %r)" % (ruled, pooled, off))
        line("%s UDP forwarded, %d rules before a pass" % (NAME, RULES), ruled[0],
             "filter stopped", off[0], "packets/s",
             phases=[("rules", ruled[1]), ("filter stopped", off[1])])
        line("%s UDP forwarded, %d sources in one pool before a pass" % (NAME, RULES), pooled[0],
             "filter stopped", off[0], "packets/s",
             phases=[("pool", pooled[1]), ("filter stopped", off[1])])


main()
