#!/usr/bin/env python3
"""UDP echo round trips per second: the board's ARM program
(bench/netinet/udp_echo.c) against a host echo service over mvgbe0's TAP,
and, as the peer in the same run, a host client against the same service
over a veth pair. Everything runs in network namespaces of the script's
own (root only). The echo service times the round trips: from the first
datagram to the last.

    udp_echo_bench.py IMAGE PROGRAM MKROOTIMG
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
from hostpeer import link, ns  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
ROUNDS = 27000
TAP = "zbtap0"

host_namespace("bench_netinet_udp_echo")
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")


def echo_service(addr, rounds, result):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((addr, 7777))
    u.settimeout(30)
    first = last = None
    seen = set()
    try:
        while len(seen) < rounds:
            data, peer = u.recvfrom(2048)
            now = time.perf_counter()
            if first is None:
                first = now
            last = now
            seen.add(data[:2])
            u.sendto(data, peer)
    except socket.timeout:
        pass
    u.close()
    result.append((len(seen), (last - first) if first is not None else 0.0))


def rate(result):
    n, dt = result[0]
    return (n - 1) / dt if n > 1 and dt > 0 else 0.0


# The board over the TAP.
with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    board = hboard.Board([image, "--disk", disk, "--tap", TAP, "--realtime",
                          "--quiet-end", "30"], 300)
    link.tap_adopt(TAP, ["10.77.0.1/24"])
    ours = []
    t = threading.Thread(target=echo_service, args=("10.77.0.1", ROUNDS, ours))
    t.start()
    board.finish(300)
    t.join()
    if "bench: done" not in board.text():
        print("bench_netinet_udp_echo: the board run failed\n" + "\n".join(board.report(3000)))
        sys.exit(1)

# Host to host over a veth pair: the client end in a namespace of its own.
client = ns.spawn_inside([sys.executable, "-c", r'''
import socket, subprocess, sys, time
while subprocess.run(["ip", "link", "show", "zbv1"], capture_output=True).returncode:
    time.sleep(0.01)
subprocess.run(["ip", "addr", "add", "10.78.0.2/24", "dev", "zbv1"], check=True)
subprocess.run(["ip", "link", "set", "zbv1", "up"], check=True)
time.sleep(0.2)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.settimeout(1)
for i in range(%d):
    b = i.to_bytes(2, "big") + bytes(62)
    while True:
        u.sendto(b, ("10.78.0.1", 7777))
        try:
            if u.recvfrom(2048)[0][:2] == b[:2]:
                break
        except socket.timeout:
            pass
''' % ROUNDS])
link.veth_make("zbv0", "zbv1", ["10.78.0.1/24"], client.pid)
ref = []
t = threading.Thread(target=echo_service, args=("10.78.0.1", ROUNDS, ref))
t.start()
client.wait(timeout=300)
t.join()

z, h = rate(ours), rate(ref)
sys.stderr.write("udp echo: %d and %d answered\n" % (ours[0][0], ref[0][0]))
line("netinet_udp_echo %d round trips of 64 bytes, one at a time, over the TAP" % ROUNDS, z,
     "host over a veth pair", h, "round trips/s",
     phases=[("ours", ours[0][1]), ("host over a veth pair", ref[0][1])])
