#!/usr/bin/env python3
"""TCP through pf on the booted DE2120 between its two ports: the image
boots a root disk whose /sbin/init is tests/userprog/pf_tcp_prog.c
(mvgbe0 on A's TAP, 10.93.1.2; a USB adapter, axe0, on B's TAP in a
namespace of its own, 10.93.2.1; a scrub rule reassembling TCP, port 5003
under a modulated state, 5005 under a plain one). In one run:

- MIB MiB from A's host TCP to a sink in B on port 5003, through a
  modulated state under scrub, against the same with pf stopped, each
  timed from the connection to the sink's end of data;
- new connections per second from A to B's port 5005 (connect, B accepts
  and closes) once 10,000 half-open states fill the table (SYNs made here
  from a host no stack owns), against as many with the table empty.

Needs root and /dev/net/tun; there is no iperf3 here, so the host's TCP
is driven from python.

    pf_tcp_bench.py IMAGE PROGRAM MKROOTIMG
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, rates  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns, until  # noqa: E402

NAME = "bench_pf_tcp"
MIB, CHUNK, CONNS, STATES = 8, 65536, 300, 10000
TAP_A, TAP_B = "zta", "ztb"
MAC = "00:11:22:33:44:56"
A, BOARD_A = "10.93.1.1", "10.93.1.2"
B, BOARD_B = "10.93.2.2", "10.93.2.1"
FAKE_A, FAKE_B = "10.93.1.50", "10.93.2.50"
MODULATED, KEPT = 5003, 5005
# A's source ports, each used once in a run: pf keeps a closed
# connection's state for its closed timeout and drops a SYN that reuses
# its addresses and ports, which the host's own port choice did.
EMPTY_PORTS, FULL_PORTS, BULK_PORTS = 30000, 30000 + CONNS, 30000 + 2 * CONNS


def fail(why, board=None):
    print("%s: %s" % (NAME, why), flush=True)
    if board is not None:
        sys.stderr.write(board.text()[-3000:])
        board.kill()
    sys.exit(1)


class Sink:
    """B's listener on port: bulk connections read to their end (their
    byte counts and end times in done), or accepted and closed at once."""

    def __init__(self, port, bulk):
        self.l = socket.socket()
        self.l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.l.bind((B, port))
        self.l.listen(128)
        self.bulk, self.done = bulk, []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.l.accept()
            except OSError:
                return
            n = 0
            if self.bulk:
                c.settimeout(120)
                try:
                    while True:
                        b = c.recv(1 << 18)
                        if not b:
                            break
                        n += len(b)
                except OSError:
                    pass
            c.close()
            self.done.append((n, time.monotonic()))


def ask(u, what):
    """The board's answer to what: its state count."""
    u.sendto(what, (BOARD_A, 7000))
    try:
        return int(u.recv(128).decode().split()[1])
    except (socket.timeout, ValueError, IndexError):
        return None


def bulk(sink, port):
    data = bytes(CHUNK)
    before = len(sink.done)
    t0 = time.monotonic()
    try:
        c = socket.create_connection((B, MODULATED), timeout=60, source_address=(A, port))
        for _ in range((MIB << 20) // CHUNK):
            c.sendall(data)
        c.shutdown(socket.SHUT_WR)
    except OSError as e:
        print("%s: the bulk transfer to %d: %s" % (NAME, MODULATED, e), flush=True)
        return None
    if not until(lambda: len(sink.done) > before, 120):
        return None
    c.close()
    n, t1 = sink.done[before]
    return t1 - t0 if n == MIB << 20 else None


def connections(first_port):
    t0 = time.monotonic()
    try:
        for i in range(CONNS):
            c = socket.create_connection((B, KEPT), timeout=30,
                                         source_address=(A, first_port + i))
            c.recv(1)
            c.close()
    except OSError as e:
        print("%s: a connection to %d: %s" % (NAME, KEPT, e), flush=True)
        return None
    return time.monotonic() - t0


def half_open(u):
    """STATES SYNs from A's stackless host to B's, in bursts the TAP
    holds; whether the table then holds them."""
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        from scapy.compat import raw
        from scapy.layers.inet import IP, TCP
        from scapy.layers.l2 import Ether
    except ImportError:
        return "needs scapy"
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((TAP_A, 0))
    base = ask(u, b"count")
    frames = [raw(Ether(dst=MAC, src="02:5a:50:00:00:0a") /
                  IP(src=FAKE_A, dst=FAKE_B) /
                  TCP(sport=10000 + i % 50000, dport=KEPT, flags="S", seq=i * 7919, window=8192))
              for i in range(STATES)]
    for at in range(0, STATES, 250):
        for f in frames[at:at + 250]:
            s.send(f)
        want = base + min(at + 250, STATES)
        if not until(lambda: (ask(u, b"count") or 0) >= want, 30):
            return "the table took %r of %d states" % (ask(u, b"count"), want)
    s.close()
    return None


def main():
    image, prog, mkroot = sys.argv[1:4]
    host_namespace(NAME)
    # A state the scrub makes for a connection seen first at B's SYN|ACK
    # cannot know A's window scale; A offers none, so no window is scaled.
    with open("/proc/sys/net/ipv4/tcp_window_scaling", "w") as f:
        f.write("0")
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        link.tap_make(TAP_A, [A + "/24"])
        link.tap_make(TAP_B)
        holder = ns.spawn_inside(["sleep", "900"], stdin=subprocess.DEVNULL)
        board = hboard.Board([image, "--disk", disk, "--tap", TAP_A, "--mac", MAC,
                              "--usb", "0.1=axe:tap=" + TAP_B, "--realtime", "--quiet-end", "60"],
                             900)
        try:
            if not board.wait_for("pf tcp: ready", 120):
                fail("the board never got ready", board)
            if not until(lambda: link.other_namespace(holder.pid), 10):
                fail("B's holder has no namespace of its own", board)
            link.sh("ip", "link", "set", TAP_B, "netns", str(holder.pid))
            link.sh("ip", "route", "add", "10.93.2.0/24", "via", BOARD_A)
            with ns.inside(holder.pid):
                link.sh("ip", "link", "set", "lo", "up")
                link.sh("ip", "addr", "add", B + "/24", "dev", TAP_B)
                link.sh("ip", "link", "set", TAP_B, "up")
                link.sh("ip", "route", "add", "default", "via", BOARD_B)
                sink, quick = Sink(MODULATED, True), Sink(KEPT, False)
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.settimeout(10)
            if not until(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", B],
                                                capture_output=True).returncode == 0, 30):
                fail("B does not answer A's ping through the board", board)
            empty = connections(EMPTY_PORTS)
            if empty is None:
                fail("the connections with an empty table failed", board)
            why = half_open(u)
            if why is not None:
                fail(why, board)
            full = connections(FULL_PORTS)
            if full is None:
                fail("the connections at %d states failed" % STATES, board)
            live = ask(u, b"count")
            if live is None or live < STATES:
                fail("%r states live after the connections" % live, board)
            rates("%s new connections at %d live states" % (NAME, STATES), CONNS, full,
                  "an empty table", empty, "connections/s")
            through = bulk(sink, BULK_PORTS)
            if through is None:
                fail("the bulk transfer through pf did not arrive whole", board)
            if ask(u, b"stop") is None:
                fail("the board did not stop pf", board)
            stopped = bulk(sink, BULK_PORTS + 1)
            if ask(u, b"start") is None:
                fail("the board did not start pf again", board)
            if stopped is None:
                fail("the bulk transfer with pf stopped did not arrive whole", board)
            u.sendto(b"quit", (BOARD_A, 7000))
            board.wait_for("pf tcp: done", 60)
        finally:
            board.finish(30)
            holder.kill()
            holder.wait()
    rates("%s A to B through a modulated state under scrub" % NAME, MIB * 1.048576, through,
          "pf stopped", stopped, "MB/s")


main()
