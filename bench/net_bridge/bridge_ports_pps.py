#!/usr/bin/env python3
"""Frames bridged per second between two TAP members on the booted board,
against the host's own bridge between the same two namespaces in the same
run. The DE2120's mvgbe0 is on the TAP zba of namespace A (this
benchmark's own) and a USB adapter (axe0) on the TAP zbb of namespace B
(a holder's); /sbin/init is tests/net/board/bridge_prog.c, which joins
them in bridge0. A writes FRAMES 60-byte frames to B, at most WINDOW
unanswered, and B reads them; timed from the first write to the last
frame read, once with two learned addresses and once with the table at
its limit of 100 (98 more sources from A first). The peer is the same
loop over a host bridge whose two veth ports lead into A and B.

    bridge_ports_pps.py IMAGE PROGRAM MKFFS FRAMES
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import benchlib  # noqa: E402
from benchlib import rates  # noqa: E402

NAME = "bench_net_bridge_ports_pps"
WHAT = "net_bridge frames bridged between two tap members"
WHAT_FULL = "net_bridge frames bridged at 100 learned addresses"
image, prog, mkffs, frames = sys.argv[1:5]
frames = int(frames)
WINDOW = 8
# The host's bridge is far faster: more frames, for a phase long enough to time.
PEER_FRAMES = 40 * frames
benchlib.host_namespace(NAME)
from hostpeer import board as hboard  # noqa: E402
from hostpeer import image as himage  # noqa: E402
from hostpeer import link, ns, until  # noqa: E402

A, B = bytes.fromhex("02aa00000001"), bytes.fromhex("02bb00000002")
TYPE = b"\x88\xb5"
BOARD_IP = "10.80.0.3"


def fail(why):
    print("%s: %s" % (NAME, why), flush=True)
    sys.exit(1)


def learn(sa, sb, extra):
    """B's address and A's (and extra more from A's side) into the bridge,
    each frame seen on the far side; then whatever else is in flight."""
    for src, dst, out, into in [(B, A, sb, sa), (A, B, sa, sb)] + \
            [(bytes([2, 0xcc, 0, 0, 0, i]), B, sa, sb) for i in range(extra)]:
        f = dst + src + TYPE + b"learn".ljust(46, b"\0")
        out.send(f)
        if link.raw_take(into, lambda g: g[6:12] == src and g[12:14] == TYPE, 5) is None:
            fail("a frame from %s never crossed the bridge" % src.hex())
    while link.raw_take(sa, lambda g: True, 0.2) or link.raw_take(sb, lambda g: True, 0.2):
        pass


def run(sa, sb, count):
    """count frames from A to B through the bridge, WINDOW at most in
    flight; the seconds they took."""
    frame = bytearray(B + A + TYPE + bytes([0x5a]) * 46)
    ours = lambda g: g[6:12] == A and g[12:14] == TYPE  # noqa: E731
    sent = got = 0
    t0 = time.monotonic()
    while got < count:
        while sent < count and sent - got < WINDOW:
            frame[14:18] = sent.to_bytes(4, "big")
            sa.send(frame)
            sent += 1
        g = link.raw_take(sb, ours, 5)
        if g is None:
            fail("%d of %d frames lost" % (sent - got, sent))
        if int.from_bytes(g[14:18], "big") != got:
            fail("frame %d came as %d" % (got, int.from_bytes(g[14:18], "big")))
        got += 1
    return time.monotonic() - t0


def measure(sa, sb, count):
    learn(sa, sb, 0)
    two = run(sa, sb, count)
    learn(sa, sb, 98)
    return two, run(sa, sb, count)


holder = ns.spawn_inside(["sleep", "900"], stdin=subprocess.DEVNULL)
try:
    if not until(lambda: link.other_namespace(holder.pid), 10):
        fail("B's holder has no namespace of its own")
    for where in (ns.inside(os.getpid()), ns.inside(holder.pid)):
        with where:
            link.sh("sysctl", "-q", "net.ipv6.conf.all.disable_ipv6=1",
                    "net.ipv6.conf.default.disable_ipv6=1")
    with tempfile.TemporaryDirectory() as tmp:
        disk = himage.ffs_disk(tmp, mkffs, prog)
        link.tap_make("zba", ["10.80.0.1/24"])
        link.tap_make("zbb")
        board = hboard.Board([image, "--disk", disk, "--tap", "zba", "--usb", "0.1=axe:tap=zbb",
                              "--realtime", "--quiet-end", "90"], 500)
        try:
            if not board.wait_for("bridge: ready", 120):
                fail("the board never got ready")
            link.sh("ip", "link", "set", "zbb", "netns", str(holder.pid))
            with ns.inside(holder.pid):
                link.sh("ip", "link", "set", "zbb", "up")
                sb = link.raw_socket("zbb")
            sa = link.raw_socket("zba")
            ours = measure(sa, sb, frames)
            sa.close()
            sb.close()
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"quit", (BOARD_IP, 7000))
            if not board.wait_for("bridge: done", 60):
                fail("the board did not finish")
        finally:
            board.finish(30)
    # The host's bridge here in A, one veth port's far end in A, the
    # other's in B.
    link.sh("ip", "link", "add", "zhbr", "type", "bridge", "stp_state", "0", "forward_delay", "0")
    for here, there in (("zpa", "zva"), ("zpb", "zvb")):
        link.sh("ip", "link", "add", here, "type", "veth", "peer", "name", there)
        link.sh("ip", "link", "set", here, "master", "zhbr")
        link.sh("ip", "link", "set", here, "up")
    link.sh("ip", "link", "set", "zhbr", "up")
    link.sh("ip", "link", "set", "zva", "up")
    link.sh("ip", "link", "set", "zvb", "netns", str(holder.pid))
    with ns.inside(holder.pid):
        link.sh("ip", "link", "set", "zvb", "up")
        sb = link.raw_socket("zvb")
    sa = link.raw_socket("zva")
    peer = measure(sa, sb, PEER_FRAMES)
    sa.close()
    sb.close()
finally:
    holder.kill()
    holder.wait()
unlike = "the board's bridge runs on the core model behind two simulated NICs; the host's is " \
    "its own kernel over veths"
rates(WHAT, frames, ours[0], "host bridge", peer[0], "frames/s", unlike=unlike,
      peer_amount=PEER_FRAMES)
rates(WHAT_FULL, frames, ours[1], "host bridge", peer[1], "frames/s", unlike=unlike,
      peer_amount=PEER_FRAMES)
