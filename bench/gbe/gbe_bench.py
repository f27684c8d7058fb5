#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the gigabit port's model and a
host TAP: the DE2120 image boots a root disk whose /sbin/init is
bench/gbe/sink.c (mvgbe0 = 10.9.0.2); the host (10.9.0.1 on the TAP, in a
network namespace of this script's own) sends MIB MiB in 64 KiB writes,
timed from the connection to the board's "gbe-done" line. The host's own
TCP over its loopback moves the same amount in the same run as the peer
figure. Also reported: the share of the sink's received segments that
took header prediction, and 1,472-byte UDP datagrams per second into the
sink against the host's loopback. Medians of RUNS runs. Needs root and /dev/net/tun.

    gbe_bench.py IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, repeated  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link  # noqa: E402

MIB, CHUNK, TAP, DGRAMS = 32, 65536, "zb0", 20000


def host_loopback():
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    port = ls.getsockname()[1]
    buf = bytes(CHUNK)

    def send():
        c = socket.create_connection(("127.0.0.1", port))
        for _ in range(MIB * 1024 * 1024 // CHUNK):
            c.sendall(buf)
        c.close()
    t = threading.Thread(target=send)
    t0 = time.monotonic()
    t.start()
    s, _ = ls.accept()
    while s.recv(CHUNK):
        pass
    t.join()
    s.close()
    ls.close()
    return time.monotonic() - t0


def board_run(image, disk):
    """One run over the TAP: (seconds, predicted share, datagrams per
    second, share arrived), or None."""
    board = hboard.Board([image, "--realtime", "--ram", "128", "--disk", disk, "--tap", TAP], 300)
    board.wait_text("gbe-listening", 120)
    end = time.monotonic() + 120
    c = None
    while c is None and time.monotonic() < end:
        try:
            c = socket.create_connection(("10.9.0.2", 7002), timeout=2)
        except OSError:
            time.sleep(0.2)
    if c is None:
        board.kill()
        print("\n".join(board.report(3000)))
        return None
    buf = bytes(CHUNK)
    t0 = time.monotonic()
    for _ in range(MIB * 1024 * 1024 // CHUNK):
        c.sendall(buf)
    c.close()
    board.wait_text("gbe-udp-ready", 120)
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d = bytes(1472)
    u0 = time.monotonic()
    for _ in range(DGRAMS):
        try:
            u.sendto(d, ("10.9.0.2", 7004))
        except OSError:
            pass
    u1 = time.monotonic()
    u.sendto(b"end", ("10.9.0.2", 7004))
    board.finish(120)
    done = board.seen("gbe-done")
    if done is None:
        print("\n".join(board.report(3000)))
        return None
    share, got = 0.0, 0
    for l in board.lines():
        if l.startswith("gbe-predicted-permille "):
            share = int(l.split()[1]) / 1000
        if l.startswith("gbe-udp-count "):
            got = int(l.split()[1])
    return done - t0, share, got / (u1 - u0), got / DGRAMS, host_loopback(), host_udp()


def host_udp():
    """Datagrams per second received over the host's loopback."""
    rs = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rs.bind(("127.0.0.1", 0))
    rs.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    rs.settimeout(0.5)
    port = rs.getsockname()[1]
    got = [0]

    def recv():
        try:
            while True:
                rs.recv(2048)
                got[0] += 1
        except socket.timeout:
            pass
    t = threading.Thread(target=recv)
    t.start()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d = bytes(1472)
    t0 = time.monotonic()
    for _ in range(DGRAMS):
        s.sendto(d, ("127.0.0.1", port))
    t1 = time.monotonic()
    t.join()
    return got[0] / (t1 - t0)


def main():
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 3
    host_namespace("bench_gbe_tap")
    link.tap_make(TAP, ["10.9.0.1/24"], ipv6=True)
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        z, share, udp, udp_share, h, udp_ref = repeated(runs, lambda: board_run(image, disk),
                                                        "bench_gbe_tap")
    print("gbe: %d MiB host -> ARM sink in 64 KiB writes over one connection, median of %d" % (MIB, runs))
    print("    zorvex mvgbe0 over TAP %8.1f MB/s" % (MIB * 1.048576 / z))
    print("    host loopback          %8.1f MB/s" % (MIB * 1.048576 / h))
    print("    ratio                  %8.3f (ours / host)" % (h / z))
    print("    header-predicted       %8.3f of the sink's received segments" % share)
    print("udp: %d datagrams of 1,472 bytes host -> ARM sink, received per second of sending" % DGRAMS)
    print("    zorvex mvgbe0 over TAP %8.0f /s (%.3f of those sent arrived)" % (udp, udp_share))
    print("    host loopback          %8.0f /s" % udp_ref)


main()
