#!/usr/bin/env python3
"""TCP over lo0 on the booted board: the DE2120 image boots a root disk
whose /sbin/init is bench/tcp/tcp.c, which moves 64 MiB between two of its
processes over a loopback connection; the phase is timed on the host
between the console lines that bracket it. The host's own TCP over its
loopback moves the same amount in the same run as the peer figure. Also
reported: the share of received segments that took header prediction
(goal above 0.9). Medians of RUNS runs.

    tcp_bench.py IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import timed  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 3
MIB, CHUNK = 64, 65536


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


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    ours, ref, share = [], [], []
    for i in range(runs):
        out, text, status = timed([image, "--ram", "128", "--disk", disk], tmp, ("tcp",))
        if status != 0 or "tcp" not in out:
            print("bench_tcp_lo0: the board run failed (status %d)" % status)
            sys.exit(1)
        ours.append(out["tcp"])
        for l in text.splitlines():
            if l.startswith("tcp-predicted-permille "):
                share.append(int(l.split()[1]) / 1000)
        ref.append(host_loopback())

z, h = statistics.median(ours), statistics.median(ref)
print("tcp: %d MiB in 64 KiB writes over one loopback connection, median of %d" % (MIB, runs))
print("    zorvex lo0       %8.1f MB/s" % (MIB * 1.048576 / z))
print("    host loopback    %8.1f MB/s" % (MIB * 1.048576 / h))
print("    ratio            %8.3f (ours / host)" % (h / z))
if share:
    print("    header-predicted %8.3f of received segments (goal above 0.9)" %
          statistics.median(share))
