#!/usr/bin/env python3
"""UDP echo round trips per second through gre0: the board's ARM program
(bench/gre/gre_echo.c) against a host echo service at the far end of the
tunnel, and, as the peer in the same run, a host client against the same
service over a veth pair. The host's kernel here has no GRE links, so a
relay (a raw socket of protocol 47 and a tun) is the host's tunnel end;
the peer is plain UDP between two namespaces. Everything runs in network
namespaces of the script's own (root only). The echo service times the
round trips: from the first datagram to the last. The burst's refused
sends (the sender queue's overflows) go to standard error.

    gre_echo_bench.py IMAGE PROGRAM MKROOTIMG
"""

import fcntl
import os
import select
import socket
import struct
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
ROUNDS = 9000
# The host's round trip is several times shorter, and how much depends on
# the host's load: more of them, for a phase no clock tick decides.
HOST_ROUNDS = 36000
TAP, TUN = "zbtap0", "zbtun0"
BOARD = "10.77.0.2"

host_namespace("bench_gre_udp_echo")
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")


class Relay:
    """Protocol-47 packets from the board into the tun, the tun's packets
    wrapped back to the board."""

    def __init__(self):
        self.tun = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.tun, 0x400454ca, struct.pack("16sH", TUN.encode(), 0x0001 | 0x1000))
        subprocess.run(["ip", "addr", "add", "10.86.0.1", "peer", "10.86.0.2", "dev", TUN],
                       check=True)
        subprocess.run(["ip", "link", "set", TUN, "up", "mtu", "1476"], check=True)
        self.raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)
        self.stop = threading.Event()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.tun, self.raw], [], [], 0.2)
            if self.raw in r:
                pkt, peer = self.raw.recvfrom(70000)
                ihl = (pkt[0] & 15) * 4
                if peer[0] == BOARD and pkt[ihl:ihl + 4] == b"\x00\x00\x08\x00":
                    os.write(self.tun, pkt[ihl + 4:])
            if self.tun in r:
                inner = os.read(self.tun, 70000)
                if inner and inner[0] >> 4 == 4:
                    self.raw.sendto(b"\x00\x00\x08\x00" + inner, (BOARD, 0))


def echo_service(addr, rounds, result):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((addr, 7777))
    u.settimeout(30)
    first = last = None
    seen = set()
    try:
        while len(seen) < rounds:
            data, peer = u.recvfrom(2048)
            if data[:2] == b"\xff\xff":
                continue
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


# The board through gre0 over the TAP.
with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    board = hboard.Board([image, "--disk", disk, "--tap", TAP, "--realtime",
                          "--quiet-end", "30"], 300)
    link.tap_adopt(TAP, ["10.77.0.1/24"])
    relay = Relay()
    ours = []
    t = threading.Thread(target=echo_service, args=("10.86.0.1", ROUNDS, ours))
    t.start()
    board.finish(300)
    t.join()
    relay.stop.set()
    text = board.text()
    if "bench: done" not in text or "bench: no tunnel" in text:
        print("bench_gre_udp_echo: the board run failed\n" + "\n".join(board.report(3000)))
        sys.exit(1)
    for l in text.splitlines():
        if l.startswith("bench burst refused: "):
            sys.stderr.write("gre burst of 200: %s refused (overflow)\n" % l.split(": ")[1])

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
''' % HOST_ROUNDS])
link.veth_make("zbv0", "zbv1", ["10.78.0.1/24"], client.pid)
ref = []
t = threading.Thread(target=echo_service, args=("10.78.0.1", HOST_ROUNDS, ref))
t.start()
client.wait(timeout=300)
t.join()

z, h = rate(ours), rate(ref)
sys.stderr.write("gre udp echo: %d and %d answered\n" % (ours[0][0], ref[0][0]))
line("gre_udp_echo %d round trips of 64 bytes, one at a time, through gre0" % ROUNDS, z,
     "host over a veth pair", h, "round trips/s",
     phases=[("ours", ours[0][1]), ("host over a veth pair", ref[0][1])],
     unlike="the host has no GRE links: its tunnel end is a relay, the peer plain UDP")
