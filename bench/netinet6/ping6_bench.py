#!/usr/bin/env python3
"""Ping floods from the host to the board over the gigabit port's model and
a host TAP: the DE2120 image boots a root disk whose /sbin/init is
bench/netinet6/ping_target.c (mvgbe0 = 10.9.6.2 and, from --mac
00:11:22:33:44:55, fe80::211:22ff:fe33:4455); the host, in a network
namespace of this script's own, runs `ping -6 -f -c COUNT` to the
link-local address and `ping -f -c COUNT` to 10.9.6.2 in the same boot.
Reported: round trips per second of each, and their ratio. Medians of RUNS
runs. Needs root, /dev/net/tun and iputils ping.

    ping6_bench.py IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, line, repeated  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link  # noqa: E402

TAP = "zb6"
COUNT = int(os.environ.get("PING6_COUNT", "20000"))
MAC, LL, V4 = "00:11:22:33:44:55", "fe80::211:22ff:fe33:4455", "10.9.6.2"


def flood(args):
    t0 = time.monotonic()
    r = subprocess.run(["ping", "-q", "-f", "-c", str(COUNT), "-W", "1"] + args,
                       capture_output=True, text=True)
    dt = time.monotonic() - t0
    got = 0
    for l in r.stdout.splitlines():
        if "received" in l:
            got = int(l.split(",")[1].split()[0])
    return got / dt, got, dt


def board_run(image, disk):
    """One boot: the IPv6 and IPv4 floods' rates and seconds, or None."""
    board = hboard.Board([image, "--realtime", "--disk", disk, "--tap", TAP, "--mac", MAC,
                          "--quiet-end", "120"], 300)
    board.wait_for("ping6-ready", 120)
    link.tap_adopt(TAP, ["10.9.6.1/24"])
    # The board's address answers once its DAD is over.
    for _ in range(40):
        if subprocess.run(["ping", "-6", "-c", "1", "-W", "1", "%s%%%s" % (LL, TAP)],
                          capture_output=True).returncode == 0:
            break
    v6 = flood(["-6", "%s%%%s" % (LL, TAP)])
    v4 = flood([V4])
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        u.sendto(b"quit", (V4, 7000))
    except OSError:
        pass
    board.finish(60)
    if v6[1] == 0 or v4[1] == 0:
        print("bench_ping6_tap: a flood got no answers (v6 %d, v4 %d)" % (v6[1], v4[1]))
        print("\n".join(board.report(3000)))
        return None
    return v6[0], v4[0], v6[2], v4[2]


def main():
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    host_namespace("bench_ping6_tap")
    for knob in ("all", "default"):
        with open("/proc/sys/net/ipv6/conf/%s/accept_dad" % knob, "w") as f:
            f.write("0")
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        x, y, dx, dy = repeated(runs, lambda: board_run(image, disk), "bench_ping6_tap")
    line("ping6_tap %d-request flood over the TAP, IPv6 link-local" % COUNT, x,
         "IPv4 in the same boot", y, "round trips/s", phases=[("IPv6", dx), ("IPv4", dy)])


main()
