#!/usr/bin/env python3
"""Frames bridged between two tap members on the booted board, against the
host's own bridge between two TAPs in the same run. The board's init
(bench/net_bridge/bridge_pps_prog.c) is both wires of its bridge0: it
writes FRAMES 60-byte frames from host A to host B into tap0's device and
reads each back from tap1's. The peer is the same loop in this process on
a host bridge (no spanning tree) over two host TAPs, in a network
namespace of its own (hostpeer). Not like for like: the board's loop is
ARM code on the core model, each frame two system calls of its own.

    bridge_pps.py IMAGE PROGRAM MKFFS FRAMES
"""

import os
import select
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib  # noqa: E402
from benchlib import ffs_root_disk, rates, watch  # noqa: E402

WHAT = "net_bridge frames bridged between two tap members"
image, prog, mkffs, frames = sys.argv[1:5]
frames = int(frames)
benchlib.host_namespace("bench_net_bridge_pps")
from hostpeer import link  # noqa: E402

A, B = bytes.fromhex("02aa00000001"), bytes.fromhex("02bb00000002")


def board():
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        _, text, _, _ = watch([image, "--disk", ffs_root_disk(tmp, mkffs, prog, quiet=True)],
                              kill=True, lines=lines)
    marks = dict((l[6:], t) for l, t in lines if l.startswith("phase "))
    if "bench: done" not in text or "bridged" not in marks or "end" not in marks:
        print("bench_net_bridge_pps: the board run did not finish:\n" + text[-2000:])
        sys.exit(1)
    return marks["end"] - marks["bridged"]


def take(fd, src):
    while True:
        f = os.read(fd, 2048)
        if f[6:12] == src:
            return f


def host(count):
    for tap in ("zbpa", "zbpb"):
        link.tap_make(tap)
    link.sh("ip", "link", "add", "zbr0", "type", "bridge", "stp_state", "0", "forward_delay", "0")
    with open("/proc/sys/net/ipv6/conf/zbr0/disable_ipv6", "w") as f:
        f.write("1")
    for tap in ("zbpa", "zbpb"):
        link.sh("ip", "link", "set", tap, "master", "zbr0")
    link.sh("ip", "link", "set", "zbr0", "up")
    fa, fb = link.tap_open("zbpa"), link.tap_open("zbpb")
    pad = bytes([0x5a]) * 46
    # B first, until one of its frames comes through (the host's own
    # group reports come through as well), so the bridge knows where B is;
    # A is learnt from A's frames.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        os.write(fb, A + B + b"\x88\xb5" + pad)
        if select.select([fa], [], [], 0.2)[0] and os.read(fa, 2048)[6:12] == B:
            break
    else:
        print("bench_net_bridge_pps: the host bridge forwarded nothing")
        sys.exit(1)
    while select.select([fa, fb], [], [], 0.2)[0]:
        for fd in select.select([fa, fb], [], [], 0)[0]:
            os.read(fd, 2048)
    frame = bytearray(B + A + b"\x88\xb5" + pad)
    t0 = time.monotonic()
    for i in range(count):
        frame[14] = i & 0xff
        os.write(fa, frame)
        if take(fb, A)[14] != i & 0xff:
            print("bench_net_bridge_pps: the host bridge reordered frames")
            sys.exit(1)
    dt = time.monotonic() - t0
    os.close(fa)
    os.close(fb)
    return dt


ours = board()
# The host's Python loop is about twenty times slower: a third of the
# frames, for a phase of about a second.
peer_count = frames // 3
peer = host(peer_count)
rates(WHAT, frames, ours, "host bridge", peer, "frames/s",
      unlike="the board's loop is ARM code on the core model; the host's is Python on its own "
      "kernel", peer_amount=peer_count)
