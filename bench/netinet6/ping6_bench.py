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
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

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
    return got / dt, got


def board_run(image, disk):
    p = subprocess.Popen([image, "--realtime", "--disk", disk, "--tap", TAP, "--mac", MAC,
                          "--quiet-end", "120"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen, lines = set(), []

    def read():
        for raw in p.stdout:
            lines.append(raw.decode(errors="replace"))
            seen.add(lines[-1].strip())
    r = threading.Thread(target=read)
    r.start()
    end = time.monotonic() + 120
    while "ping6-ready" not in seen and time.monotonic() < end and p.poll() is None:
        time.sleep(0.05)
    for _ in range(200):
        if subprocess.run(["ip", "link", "show", TAP], capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    subprocess.run(["ip", "link", "set", TAP, "up"], check=True)
    subprocess.run(["ip", "addr", "add", "10.9.6.1/24", "dev", TAP], check=True)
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
    if v6[1] == 0 or v4[1] == 0:
        sys.stdout.write("".join(lines[-30:]))
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    r.join()
    return v6, v4


def inner(image, disk, runs):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for knob in ("all", "default"):
        with open("/proc/sys/net/ipv6/conf/%s/accept_dad" % knob, "w") as f:
            f.write("0")
    v6, v4 = [], []
    for _ in range(runs):
        a, b = board_run(image, disk)
        if a[1] == 0 or b[1] == 0:
            print("bench_ping6_tap: a flood got no answers (v6 %d, v4 %d)" % (a[1], b[1]))
            sys.exit(1)
        v6.append(a[0])
        v4.append(b[0])
    x, y = statistics.median(v6), statistics.median(v4)
    print("ping: %d-request floods host -> mvgbe0 over TAP, round trips per second, median of %d" %
          (COUNT, runs))
    print("    IPv6 (link-local, neighbour discovery) %8.0f /s" % x)
    print("    IPv4 (same boot)                       %8.0f /s" % y)
    print("    ratio                                  %8.3f (IPv6 / IPv4)" % (x / y))


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 3
    if os.geteuid() != 0 or not os.path.exists("/dev/net/tun") or shutil.which("unshare") is None \
            or shutil.which("ping") is None:
        print("bench_ping6_tap: skipped (needs root, /dev/net/tun, unshare and ping)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        r = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--inner",
                            image, disk, str(runs)], stdin=subprocess.DEVNULL)
    sys.exit(r.returncode)


main()
