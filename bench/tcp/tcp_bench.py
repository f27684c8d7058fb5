#!/usr/bin/env python3
"""TCP over lo0 on the booted board: the DE2120 image boots a root disk
whose /sbin/init is bench/tcp/tcp.c, which moves 1,536 MiB between two of its
processes over a loopback connection; the phase is timed on the host
between the console lines that bracket it. The peer, in the same run: the
host's own TCP moving the same amount from the far end of a veth pair
between two namespaces into a sink at the near end. The share of received
segments that took header prediction goes to standard error. Medians of
RUNS runs; needs root for the namespaces.

    tcp_bench.py IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, rates, timed, veth_tcp  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
MIB, CHUNK = 3072, 65536  # as tcp.c has it; 1536 MiB took the board about 0.2 s
PEER_MIB = 4096     # the host is far faster: more, for as long a phase
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import link  # noqa: E402

host_namespace("bench_tcp_lo0")
far = link.Far("ztv0", "ztv1", "10.8.1.1/24", "10.8.1.2/24")


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    ours, ref, share = [], [], []
    for i in range(runs):
        out, text, status = timed([image, "--ram", "128", "--disk", disk], tmp, ("tcp",))
        if status != 0 or "tcp" not in out:
            print("bench_tcp_lo0: the board run failed (status %d)" % status)
            sys.exit(1)
        if "tcp-kib %d" % (MIB << 10) not in text.splitlines():
            print("bench_tcp_lo0: the sink took less than %d MiB" % MIB)
            sys.exit(1)
        ours.append(out["tcp"])
        for l in text.splitlines():
            if l.startswith("tcp-predicted-permille "):
                share.append(int(l.split()[1]) / 1000)
        h = veth_tcp(far, "10.8.1.1", PEER_MIB << 20, CHUNK)
        if h is None:
            sys.exit(1)
        ref.append(h)
far.close()

z, h = statistics.median(ours), statistics.median(ref)
if share:
    sys.stderr.write("tcp_lo0: header-predicted %.3f of received segments\n" %
                     statistics.median(share))
rates("tcp_lo0 %d MiB in 64 KiB writes, one connection" % MIB, MIB * 1.048576, z,
      "host over a veth pair", h, "MB/s",
      unlike="the board's connection stays on its lo0, the host's crosses a veth pair",
      peer_amount=PEER_MIB * 1.048576)
