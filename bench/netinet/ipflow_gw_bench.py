#!/usr/bin/env python3
"""Forwarded packets per second through the booted SMDK2410 as an IPv4
gateway, with the flow cache and without it (net.inet.ip.maxflows 0) in
the same run: the topology of tests/netinet/host/ipflow_gw_test.py (cs0
on namespace A's TAP, the USB adapter axe0 on namespace B's) with its
program as /sbin/init. B sends a burst of 64-byte UDP packets to A; A
times what arrives, from the first to the last. Root only.

    ipflow_gw_bench.py BUILD_DIR PROGRAM MKFFS
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import ffs_root_disk, host_namespace, line  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns, until  # noqa: E402

NAME = "bench_netinet_ipflow_gw"
COUNT = 4000
TAP_A, TAP_B = "zgba", "zgbb"
# The program's addresses are fixed; the host sides take theirs on the
# same subnets.
A_IP, B_IP = "10.81.1.1", "10.81.2.1"
CS0_IP, AXE0_IP = "10.81.1.3", "10.81.2.3"

# B's sender: COUNT datagrams of 36 bytes (64-byte packets) to DST:PORT.
SEND = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(int(sys.argv[3])):
    s.sendto(i.to_bytes(4, "big") + bytes(32), (sys.argv[1], int(sys.argv[2])))
"""

build, prog, mkffs = sys.argv[1:4]
host_namespace(NAME)
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

with tempfile.TemporaryDirectory() as tmp:
    disk = ffs_root_disk(tmp, mkffs, prog, quiet=True)
    link.tap_make(TAP_A, [A_IP + "/24"])
    link.tap_make(TAP_B)
    holder = ns.spawn_inside(["sleep", "600"], stdin=subprocess.DEVNULL)
    in_b = ["nsenter", "-t", str(holder.pid), "-n"]
    board = hboard.Board([os.path.join(build, "zorvex-SMDK2410-wd0e"), "--disk", disk,
                          "--tap", TAP_A, "--usb", "0.1=axe:tap=" + TAP_B, "--realtime",
                          "--quiet-end", "120"], 300)
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    rx.bind((A_IP, 9000))

    def from_b(dst, port, count, payload=None):
        code = SEND if payload is None else \
            "import socket,sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)" \
            ".sendto(sys.argv[3].encode(), (sys.argv[1], int(sys.argv[2])))"
        link.sh(*in_b, sys.executable, "-c", code, dst, str(port),
                payload if payload is not None else str(count))

    def burst():
        """Packets A got of a burst from B, their rate and its seconds."""
        rx.settimeout(30)
        from_b(A_IP, 9000, COUNT)
        n, first, last = 0, None, None
        try:
            while True:
                rx.recvfrom(100)
                now = time.perf_counter()
                first = now if first is None else first
                last = now
                n += 1
                rx.settimeout(3)
        except socket.timeout:
            pass
        if n > 1 and last > first:
            return n, (n - 1) / (last - first), last - first
        return n, 0.0, 0.0

    ok = False
    try:
        link.sh("ip", "route", "add", "10.81.2.0/24", "via", CS0_IP)
        if not board.wait_for("gateway: ready", 120):
            raise RuntimeError("the board never got ready")
        if not until(lambda: link.other_namespace(holder.pid), 10):
            raise RuntimeError("B's holder has no namespace of its own")
        link.sh("ip", "link", "set", TAP_B, "netns", str(holder.pid))
        link.sh(*in_b, "sh", "-c", "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6")
        link.sh(*in_b, "ip", "link", "set", "lo", "up")
        link.sh(*in_b, "ip", "addr", "add", B_IP + "/24", "dev", TAP_B)
        link.sh(*in_b, "ip", "link", "set", TAP_B, "up")
        link.sh(*in_b, "ip", "route", "add", "10.81.1.0/24", "via", AXE0_IP)
        link.sh("ping", "-c", "1", "-W", "5", CS0_IP)
        link.sh(*in_b, "ping", "-c", "1", "-W", "5", AXE0_IP)
        # One datagram first: the flow exists before the burst.
        rx.settimeout(10)
        from_b(A_IP, 9000, 1)
        rx.recvfrom(100)
        cached = burst()
        from_b(AXE0_IP, 7000, 1, "max0")
        if not board.wait_for("gateway maxflows 0: 0", 10):
            raise RuntimeError("maxflows 0 refused")
        plain = burst()
        from_b(AXE0_IP, 7000, 1, "quit")
        ok = board.wait_for("gateway: done", 30)
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        sys.stderr.write("%s: %s\n" % (NAME, e))
    finally:
        board.finish(30)
        holder.kill()
        holder.wait()
    if not ok:
        print("%s: the board run failed\n" % NAME + board.text()[-3000:] + board.err[-2000:])
        sys.exit(1)

sys.stderr.write("ipflow gw: %d and %d of %d arrived\n" % (cached[0], plain[0], COUNT))
line("netinet_ipflow_gw %d 64-byte UDP packets in a burst forwarded by the booted SMDK2410, "
     "flow cache" % COUNT, cached[1], "without the cache (maxflows 0)", plain[1], "packets/s",
     phases=[("flow cache", cached[2]), ("without the cache", plain[2])])
