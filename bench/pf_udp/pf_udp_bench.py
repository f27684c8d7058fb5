#!/usr/bin/env python3
"""UDP forwarded through pf on the booted DE2120 between its two ports:
the image boots a root disk whose /sbin/init is bench/pf_udp/pf_udp.c
(mvgbe0 with 10.95.1.2 on A's subnet and 10.95.2.1 on B's: its TAP
bridged with this namespace, A, and with a namespace behind the board,
B, on a veth pair). In one run, the packets per second B
receives of COUNT datagrams A's host UDP sends as fast as it can:

- over 1,000 stateless rules matching no UDP and a last rule passing
  everything, grouped by protocol so the skip steps apply, against pf
  stopped;
- over the same rules shuffled, against them ordered.

Needs root and /dev/net/tun.

    pf_udp_bench.py IMAGE PROGRAM MKROOTIMG
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, line  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns, until  # noqa: E402

NAME = "bench_pf_udp"
COUNT, SIZE, PORT, WINDOW = 60000, 64, 9000, 32
TAP, BRIDGE, VETH = "zua0", "zub0", ("zuv0", "zuv1")
MAC = "00:11:22:33:44:57"
A, BOARD_A = "10.95.1.1", "10.95.1.2"
B, BOARD_B = "10.95.2.2", "10.95.2.1"


def fail(why, board=None):
    print("%s: %s" % (NAME, why), flush=True)
    if board is not None:
        sys.stderr.write(board.text()[-3000:])
        board.kill()
    sys.exit(1)


class Receiver:
    """B's UDP socket on PORT: the datagrams received, and the time of
    the last."""

    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.s.bind((B, PORT))
        self.cv = threading.Condition()
        self.n, self.last = 0, None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                self.s.recv(2048)
            except OSError:
                return
            with self.cv:
                self.n += 1
                self.last = time.monotonic()
                self.cv.notify()


def ask(u, what):
    """The board's answer to what ("ok N"), or None."""
    u.sendto(what, (BOARD_A, 7000))
    try:
        return u.recv(128).decode()
    except socket.timeout:
        return None


def phase(u, rx, what, board):
    """The board set to WHAT, then COUNT datagrams from A to B, at most
    WINDOW of them on the way at once (the board's receive ring and the
    TAP's queue would drop a burst): the rate B received them at, in
    packets per second, and its seconds. Datagrams still missing after a
    pause count as lost and leave the window."""
    got = ask(u, what)
    if got is None or not got.startswith("ok"):
        fail("the board answered %r to %r" % (got, what), board)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d = bytes(SIZE)
    with rx.cv:
        base = rx.n
    sent = lost = 0
    t0 = time.monotonic()
    while sent < COUNT:
        with rx.cv:
            while sent - (rx.n - base) - lost >= WINDOW:
                if not rx.cv.wait(0.5):
                    lost = sent - (rx.n - base)
        try:
            s.sendto(d, (B, PORT))
        except OSError:
            pass
        sent += 1
    with rx.cv:
        rx.cv.wait_for(lambda: rx.n - base + lost >= sent, 2)
        n, t = rx.n - base, rx.last - t0
    s.close()
    if n < COUNT * 9 // 10:
        fail("%s: B received %d of %d datagrams in %.3f s" % (what.decode(), n, COUNT, t), board)
    return n / t, t


def main():
    image, prog, mkroot = sys.argv[1:4]
    host_namespace(NAME)
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        far = link.routed_lan(TAP, BRIDGE, A + "/24", BOARD_A, "10.95.2.0/24", VETH, B + "/24")
        board = hboard.Board([image, "--disk", disk, "--tap", TAP, "--mac", MAC, "--realtime",
                              "--quiet-end", "60"], 900)
        try:
            if not board.wait_for("pf udp: ready", 120):
                fail("the board never got ready", board)
            rc, _, _, err = far.run(["ip", "route", "add", "default", "via", BOARD_B], 20)
            if rc != 0:
                fail("B has no route: %s" % err, board)
            with ns.inside(far.p.pid):
                rx = Receiver()
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.settimeout(30)
            if not until(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", B],
                                                capture_output=True).returncode == 0, 30):
                fail("B does not answer A's ping through the board", board)
            stopped, stopped_s = phase(u, rx, b"stop", board)
            ordered, ordered_s = phase(u, rx, b"ordered", board)
            shuffled, shuffled_s = phase(u, rx, b"shuffled", board)
            u.sendto(b"quit", (BOARD_A, 7000))
            board.wait_for("pf udp: done", 60)
        finally:
            board.finish(30)
            far.close()
    line("%s A to B over 1,000 rules ordered for the skip steps" % NAME, ordered,
         "pf stopped", stopped, "packets/s",
         phases=[("ordered", ordered_s), ("pf stopped", stopped_s)])
    line("%s A to B over the same rules shuffled" % NAME, shuffled,
         "the rules ordered", ordered, "packets/s",
         phases=[("shuffled", shuffled_s), ("the rules ordered", ordered_s)])


main()
