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
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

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
    """One run over the TAP: (seconds, predicted share) or None."""
    p = subprocess.Popen([image, "--realtime", "--ram", "128", "--disk", disk, "--tap", TAP],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines, seen = [], {}

    def read():
        for raw in p.stdout:
            l = raw.decode(errors="replace").strip()
            lines.append(l)
            seen.setdefault(l.split(" ")[0], time.monotonic())
    r = threading.Thread(target=read)
    r.start()
    end = time.monotonic() + 120
    while "gbe-listening" not in seen and time.monotonic() < end and p.poll() is None:
        time.sleep(0.05)
    c = None
    while c is None and time.monotonic() < end:
        try:
            c = socket.create_connection(("10.9.0.2", 7002), timeout=2)
        except OSError:
            time.sleep(0.2)
    if c is None:
        p.kill()
        r.join()
        return None
    buf = bytes(CHUNK)
    t0 = time.monotonic()
    for _ in range(MIB * 1024 * 1024 // CHUNK):
        c.sendall(buf)
    c.close()
    while "gbe-udp-ready" not in seen and time.monotonic() < end and p.poll() is None:
        time.sleep(0.01)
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
    p.wait(timeout=120)
    r.join()
    if "gbe-done" not in seen:
        return None
    share, got = 0.0, 0
    for l in lines:
        if l.startswith("gbe-predicted-permille "):
            share = int(l.split()[1]) / 1000
        if l.startswith("gbe-udp-count "):
            got = int(l.split()[1])
    return seen["gbe-done"] - t0, share, got / (u1 - u0), got / DGRAMS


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


def inner(image, disk, runs):
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "tuntap", "add", "dev", TAP, "mode", "tap"],
                ["ip", "addr", "add", "10.9.0.1/24", "dev", TAP], ["ip", "link", "set", TAP, "up"]):
        subprocess.run(cmd, check=True)
    ours, ref, share, udp, udp_share, udp_ref = [], [], [], [], [], []
    for _ in range(runs):
        got = board_run(image, disk)
        if got is None:
            print("bench_gbe_tap: the board run failed")
            sys.exit(1)
        ours.append(got[0])
        share.append(got[1])
        udp.append(got[2])
        udp_share.append(got[3])
        ref.append(host_loopback())
        udp_ref.append(host_udp())
    z, h = statistics.median(ours), statistics.median(ref)
    print("gbe: %d MiB host -> ARM sink in 64 KiB writes over one connection, median of %d" % (MIB, runs))
    print("    zorvex mvgbe0 over TAP %8.1f MB/s" % (MIB * 1.048576 / z))
    print("    host loopback          %8.1f MB/s" % (MIB * 1.048576 / h))
    print("    ratio                  %8.3f (ours / host)" % (h / z))
    print("    header-predicted       %8.3f of the sink's received segments" % statistics.median(share))
    print("udp: %d datagrams of 1,472 bytes host -> ARM sink, received per second of sending" % DGRAMS)
    print("    zorvex mvgbe0 over TAP %8.0f /s (%.3f of those sent arrived)" %
          (statistics.median(udp), statistics.median(udp_share)))
    print("    host loopback          %8.0f /s" % statistics.median(udp_ref))


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 3
    if os.geteuid() != 0 or not os.path.exists("/dev/net/tun") or shutil.which("unshare") is None:
        print("bench_gbe_tap: skipped (needs root, /dev/net/tun and unshare)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        r = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--inner",
                            image, disk, str(runs)], stdin=subprocess.DEVNULL)
    sys.exit(r.returncode)


main()
