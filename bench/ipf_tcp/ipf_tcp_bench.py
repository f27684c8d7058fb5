#!/usr/bin/env python3
"""TCP through the IP filter on the booted DE2120: the set-up of
tests/dist/ipf/host/ipf_state_board_test.py (its program as /sbin/init,
mvgbe0 forwarding between A, this namespace on a bridge with the TAP,
and B, a namespace behind the board). TCP to B's port 5003 passes by a
keep-state rule and a map rule gives it the board's address; UDP to
5005 the same. In one run, after 1,000 UDP conversations to 5005 have
filled the state table (and as many NAT sessions):

- MIB MiB from A's host TCP to a sink in B on port 5003, timed from the
  connection to the sink's count coming back;
- new connections per second to the same port (connect, close, the
  sink's count back);

each against the same with the filter turned off. Needs root and
/dev/net/tun; there is no iperf3 here, so the host's TCP is driven from
python.

    ipf_tcp_bench.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, rates  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, until  # noqa: E402

NAME = "bench_ipf_tcp"
# A closed connection keeps its state entry and its map session: the
# board's "room" raises the state table's limit past STATES + CONNS, and
# the session buckets' limit, which the connections' sequential source
# ports (one host, one service, their bytes swapped in the hash) would
# otherwise reach after some 4,000 of them in a few hundred buckets.
MIB, CHUNK, CONNS, STATES, BURST = 256, 65536, 6000, 1000, 50
TAP, BRIDGE = "zit0", "zib0"
MAC = "00:11:22:33:44:57"
A, BOARD = "10.91.1.1", "10.91.1.2"
B, BOARD_B = "10.91.2.2", "10.91.2.1"
MAPPED, UDP = 5003, 5005

# B's sink: UDP on 5005 drained; each TCP connection on 5003 read to its
# end and answered with its byte count. Three bytes end it; so do its
# alarm and the script's kill of the pid it prints first.
B_SINK = r"""
import os, signal, socket, threading
print(os.getpid(), flush=True)
signal.alarm(600)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("0.0.0.0", 5005))
def drain():
    while True:
        u.recv(64)
threading.Thread(target=drain, daemon=True).start()
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("0.0.0.0", 5003))
l.listen(128)
while True:
    c, _ = l.accept()
    n = 0
    while True:
        b = c.recv(1 << 18)
        if not b:
            break
        n += len(b)
    c.sendall(str(n).encode())
    c.close()
    if n == 3:
        break
"""


def fail(why, board=None):
    print("%s: %s" % (NAME, why), flush=True)
    if board is not None:
        sys.stderr.write(board.text()[-3000:])
    sys.exit(1)


def carried(nbytes):
    """One connection to B's sink carrying nbytes; the sink's count."""
    c = socket.create_connection((B, MAPPED), timeout=60)
    c.settimeout(60)
    data = bytes(CHUNK)
    left = nbytes
    while left > 0:
        c.sendall(data[:min(left, CHUNK)])
        left -= min(left, CHUNK)
    c.shutdown(socket.SHUT_WR)
    got = b""
    while True:
        b = c.recv(32)
        if not b:
            break
        got += b
    c.close()
    return int(got or b"-1")


def bulk():
    t0 = time.monotonic()
    try:
        n = carried(MIB << 20)
    except (OSError, ValueError) as e:
        print("%s: the bulk transfer: %s" % (NAME, e), flush=True)
        return None
    return time.monotonic() - t0 if n == MIB << 20 else None


def connections():
    t0 = time.monotonic()
    try:
        for _ in range(CONNS):
            if carried(0) != 0:
                return None
    except (OSError, ValueError) as e:
        print("%s: a connection: %s" % (NAME, e), flush=True)
        return None
    return time.monotonic() - t0


def states(board):
    """The board's count of entries in use, or None."""
    mark = len(board.lines())
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"stat", (BOARD, 7000))
    got = []

    def seen():
        got[:] = [l for l in board.lines()[mark:] if l.startswith("ipf state: states ")]
        return got
    if not until(seen, 30):
        return None
    return int(got[0].split()[-1])


def fill(board):
    """STATES UDP conversations to B's 5005, in bursts the TAP holds;
    whether the table then holds them. One first, answered by nothing
    but counted: the board learns B's link address with it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((A, 19999))
    s.sendto(b"x", (B, UDP))
    s.close()
    if not until(lambda: (states(board) or 0) >= 1, 30):
        return "no state for the first datagram"
    base = states(board) or 0
    for at in range(0, STATES, BURST):
        for i in range(at, min(at + BURST, STATES)):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((A, 20000 + i))
            s.sendto(b"x", (B, UDP))
            s.close()
        want = base + min(at + BURST, STATES)
        if not until(lambda: (states(board) or 0) >= want, 30):
            return "the table took %r of %d states" % (states(board), want)
    return None


def main():
    build, prog, mkroot = sys.argv[1:4]
    host_namespace(NAME)
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        far = link.routed_lan(TAP, BRIDGE, A + "/24", BOARD, "10.91.2.0/24", ("ziv0", "ziv1"),
                              B + "/24")
        board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--tap",
                              TAP, "--mac", MAC, "--realtime", "--quiet-end", "60"], 600)
        try:
            if not board.wait_for("ipf state: ready", 120):
                fail("the board never got ready", board)
            rc, _, _, err = far.run(["ip", "route", "add", "default", "via", BOARD_B], 20)
            if rc != 0:
                fail("B has no route: %s" % err, board)
            rc, err = far.start(B_SINK, os.path.join(tmp, "sink.log"), MAPPED)
            if rc != 0:
                fail("B's sink did not start: %s" % err, board)
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"room", (BOARD, 7000))
            if not board.wait_for("ipf state: nat room: 0", 30) or \
                    "ipf state: room: 0" not in board.lines():
                fail("the board did not raise the tables' limits", board)
            why = fill(board)
            if why is not None:
                fail(why, board)
            conns_on = connections()
            bulk_on = bulk()
            live = states(board)
            if conns_on is None or bulk_on is None or live is None or live < STATES:
                fail("through the filter: connections %r, bulk %r, %r states live" %
                     (conns_on, bulk_on, live), board)
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"stop", (BOARD, 7000))
            if not board.wait_for("ipf state: stop: 0", 30):
                fail("the board did not turn the filter off", board)
            conns_off = connections()
            bulk_off = bulk()
            if conns_off is None or bulk_off is None:
                fail("with the filter off: connections %r, bulk %r" % (conns_off, bulk_off),
                     board)
            carried(3)
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"quit", (BOARD, 7000))
            board.wait_for("ipf state: done", 60)
        finally:
            try:
                with open(os.path.join(tmp, "sink.log")) as f:
                    os.kill(int(f.readline()), signal.SIGTERM)
            except (OSError, ValueError):
                pass
            far.close()
            board.finish(30)
    rates("%s A to B through a keep-state map rule at %d live states" % (NAME, STATES),
          MIB * 1.048576, bulk_on, "the filter off", bulk_off, "MB/s")
    rates("%s new connections through a keep-state map rule at %d live states" % (NAME, STATES),
          CONNS, conns_on, "the filter off", conns_off, "connections/s")


main()
