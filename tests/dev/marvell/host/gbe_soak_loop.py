#!/usr/bin/env python3
"""Long runs of the port against the host's own stack, by hand: each run
boots the board in real time with mvgbe0 (10.9.6.2, MTU 9000) on a TAP
(10.9.6.1, MTU 9000) in a network namespace this script makes, sends it
64 MiB over TCP and takes 64 MiB back, leaves the link idle for a minute,
then asks for the board's address afresh (ARP), pings it, opens a new TCP
connection (an echo) and has a UDP datagram echoed. /sbin/init is
tests/dev/marvell/gbe_soak_prog.c. A run that stops prints the TAP's
counters, the port model's state (the image prints it on SIGUSR1), the
frames last seen and the board's console tail; the pcap of such a run is
kept in the log folder.

Root only; every run has a time limit and so has the whole loop.

    gbe_soak_loop.py IMAGE PROGRAM MKFFS [--runs N] [--idle SECONDS]
        [--limit SECONDS] [--log DIR]

IMAGE is zorvex-DE2120-wd0e, PROGRAM build/userprog/gbesoakprog.zorvex.elf,
MKFFS tests/ufs/ffs/mkffs.py. Prints one line a run and "N passed, M failed".
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import until  # noqa: E402
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, inet, link, ns  # noqa: E402

HOST, BOARD, TAP = "10.9.6.1", "10.9.6.2", "zsoak0"
MAC = "00:11:22:33:44:66"
PORT_TCP, PORT_UDP = 7020, 7000
BLOCK, BLOCKS = 65536, 1024


# The board's block pattern (its first four bytes are the block index).
PATTERN = inet.prog_stream(7, BLOCK)


def block(k):
    return struct.pack("<I", k) + PATTERN[4:]


def tap_counters():
    r = subprocess.run(["ip", "-s", "link", "show", TAP], capture_output=True, text=True)
    return " ".join(r.stdout.split())


def send_blocks(limit):
    """64 MiB to the board; it answers how many bytes were in their place."""
    c = socket.create_connection((BOARD, PORT_TCP), timeout=limit)
    try:
        c.sendall(b"R")
        for k in range(BLOCKS):
            c.sendall(block(k))
        c.shutdown(socket.SHUT_WR)
        ans = b""
        while len(ans) < 4:
            b = c.recv(4 - len(ans))
            if not b:
                break
            ans += b
    finally:
        c.close()
    good = struct.unpack("<I", ans)[0] if len(ans) == 4 else -1
    return None if good == BLOCK * BLOCKS else "board matched %d of %d bytes" % (good, BLOCK * BLOCKS)


def take_blocks(limit):
    """64 MiB from the board, each block in its place."""
    c = socket.create_connection((BOARD, PORT_TCP), timeout=limit)
    try:
        c.sendall(b"S")
        got, bad, pos = 0, 0, bytearray()
        while True:
            b = c.recv(1 << 20)
            if not b:
                break
            pos += b
            while len(pos) >= BLOCK:
                if bytes(pos[:BLOCK]) != block(got):
                    bad += 1
                got += 1
                del pos[:BLOCK]
    finally:
        c.close()
    if got != BLOCKS or bad or pos:
        return "took %d blocks (%d bad, %d bytes over)" % (got, bad, len(pos))
    return None


def arp_and_ping():
    subprocess.run(["ip", "neigh", "flush", "dev", TAP], check=True)
    r = subprocess.run(["ping", "-c", "3", "-W", "3", "-s", "8972", "-M", "do", BOARD],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return "ping: %s" % " ".join(r.stdout.split()[-12:])
    n = subprocess.run(["ip", "neigh", "show", BOARD, "dev", TAP], capture_output=True,
                       text=True).stdout
    return None if "lladdr" in n else "no neighbour entry after ARP: %r" % n


def tcp_echo(limit):
    data = os.urandom(100000)
    c = socket.create_connection((BOARD, PORT_TCP), timeout=limit)
    try:
        c.sendall(b"E" + data)
        c.shutdown(socket.SHUT_WR)
        got = bytearray()
        while True:
            b = c.recv(65536)
            if not b:
                break
            got += b
    finally:
        c.close()
    return None if bytes(got) == data else "echoed %d of %d bytes" % (len(got), len(data))


def udp_echo():
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(3)
    try:
        for size in (1, 1472, 8972):
            d = os.urandom(size)
            u.sendto(d, (BOARD, PORT_UDP))
            try:
                back, _ = u.recvfrom(9000)
            except socket.timeout:
                return "no echo of a %d-byte datagram" % size
            if back != d:
                return "the %d-byte datagram came back changed" % size
    finally:
        u.close()
    return None


def one_run(args, disk0, tmp, n, limit):
    link.tap_make(TAP, [HOST + "/24"], ipv6=True, mtu=9000)
    disk = os.path.join(tmp, "run.img")
    shutil.copyfile(disk0, disk)
    pcap = os.path.join(args.log, "run%03d.pcap" % n)
    shark = capture.Capture(TAP, pcap, snaplen=128) if capture.have_tshark() else None
    board = hboard.Board([args.image, "--disk", disk, "--tap", TAP, "--mac", MAC,
                          "--realtime", "--quiet-end", "0"], limit)
    # The run's limit: a board killed ends whatever step waits on it.
    killer = threading.Timer(limit, board.p.kill)
    killer.start()
    t0 = time.time()

    def left(most):
        # No step outlasts the run's limit.
        return max(1, min(most, t0 + limit - time.time()))
    step, why = "boot", None
    try:
        if not board.wait_for("soak listen: 0", 120):
            why = "the board did not start serving"
        steps = [("64 MiB to the board", lambda: send_blocks(left(120))),
                 ("64 MiB from the board", lambda: take_blocks(left(120))),
                 ("idle", lambda: time.sleep(left(args.idle))),
                 ("ARP and ping", arp_and_ping),
                 ("new TCP connection", lambda: tcp_echo(left(20))),
                 ("UDP echo", udp_echo)]
        for next_step, fn in steps:
            if why is not None:
                break
            step = next_step
            try:
                why = fn()
            except OSError as e:
                why = "%s: %s" % (type(e).__name__, e)
    finally:
        lines = []
        if why is not None:
            board.snapshot()
            lines.append("  board: %s" % board.stall)
            lines.append("  tap: %s" % tap_counters())
            # The image prints its models' state (on standard error) at
            # its next tick.
            if board.p.poll() is None:
                board.p.send_signal(signal.SIGUSR1)
                until(lambda: "gbe: rx frames" in board.err, 5)
            lines += ["  " + x for x in board.err.splitlines() if "gbe: rx frames" in x]
        killer.cancel()
        board.kill()
        if shark is not None:
            shark.stop(settle=0)
        if why is not None:
            if shark is not None:
                r = subprocess.run(["tshark", "-n", "-r", pcap], capture_output=True, text=True)
                lines.append("  last frames:\n    " + "\n    ".join(r.stdout.splitlines()[-12:]))
            lines.append("  console tail:\n    " + "\n    ".join(board.lines()[-15:]))
        elif os.path.exists(pcap):
            os.unlink(pcap)
        link.tap_remove(TAP)
    took = time.time() - t0
    if why is None:
        print("run %d: passed (%.0f s)" % (n, took), flush=True)
        return True
    print("run %d: stopped at %s after %.0f s: %s" % (n, step, took, why), flush=True)
    print("\n".join(lines), flush=True)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("program")
    ap.add_argument("mkffs")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--idle", type=float, default=60)
    ap.add_argument("--limit", type=float, default=0, help="whole loop (default 600 s a run)")
    ap.add_argument("--log", default=None, help="folder for the pcaps of stopped runs")
    args = ap.parse_args()
    ns.enter_here()
    limit = args.limit or 600 * args.runs
    end = time.time() + limit
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        if args.log is None:
            args.log = tmp
        os.makedirs(args.log, exist_ok=True)
        disk0 = image.ffs_disk(tmp, args.mkffs, args.program)
        for n in range(1, args.runs + 1):
            if time.time() >= end:
                print("loop's time limit reached before run %d" % n)
                break
            if one_run(args, disk0, tmp, n, min(600, end - time.time())):
                passed += 1
            else:
                failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
