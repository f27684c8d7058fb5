#!/usr/bin/env python3
"""The filter machine against tcpdump and libpcap: every expression of the
table is compiled by `tcpdump -ddd` against a scapy-made corpus; our
machine must accept exactly the packets `tcpdump -r` selects with the same
expression, and return what libpcap's pcap_offline_filter returns for
each packet. Expressions compile to the classic instructions only (no
ancillary loads); a program that uses one fails the test, so the table
stays honest. Skips (77) when tcpdump or scapy is missing.

    bpf_tcpdump_diff.py RUNNER CORPUS_SCRIPT
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

runner, corpus_script = sys.argv[1:3]

EXPRESSIONS = [
    "ip", "ip6", "arp", "tcp", "udp", "icmp",
    "tcp port 80", "port 53", "udp dst port 53", "tcp src port 22", "portrange 1000-1100",
    "tcp dst portrange 5000-6000", "host 10.0.0.1", "src host 10.0.0.1", "dst net 10.0.1.0/24",
    "net 192.168.0.0/16", "ether host 02:00:00:00:00:0b", "ether broadcast", "ether multicast",
    "ip broadcast", "ip multicast", "ip[6:2] & 0x1fff != 0", "ip[6] & 0x20 != 0",
    "ip[8] > 64", "ip[0] & 0xf > 5", "len > 1000", "len <= 60", "greater 200", "less 80",
    "tcp[tcpflags] & tcp-syn != 0", "icmp[icmptype] == icmp-echo", "udp[4:2] > 20",
    "ether proto 0x88b5", "ether[12:2] = 0x88b5 and ether[16] = 2",
    "not ip and not arp", "tcp or (udp and not port 53)", "ip and (ip[2:2] - ((ip[0] & 0xf) << 2)) > 100",
    "ip proto 17 and ip[2:2] / 4 > 100", "ip[1] * 3 + ip[8] = 64",
]
# tcpdump compiles these to the remainder and exclusive-or operations, which
# this machine does not have: its validator must refuse the programs.
REFUSED = ["ip and ip[4:2] % 7 = 2", "ip and ip[4:2] ^ 0x1ff = 0x1b9"]


def skip(why):
    print("skipped: %s" % why)
    sys.exit(77)


def pcap_packets(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data)[0]
    end = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
    off, pkts = 24, []
    while off + 16 <= len(data):
        _, _, caplen, _ = struct.unpack_from(end + "IIII", data, off)
        pkts.append(data[off + 16:off + 16 + caplen])
        off += 16 + caplen
    return pkts


def selected(all_pkts, chosen):
    """Marks the corpus packets tcpdump chose (in order; packets are unique)."""
    marks, j = [], 0
    for p in all_pkts:
        if j < len(chosen) and chosen[j] == p:
            marks.append(True)
            j += 1
        else:
            marks.append(False)
    return marks if j == len(chosen) else None


def main():
    if shutil.which("tcpdump") is None:
        skip("tcpdump missing")
    with tempfile.TemporaryDirectory() as tmp:
        corpus = os.path.join(tmp, "corpus.pcap")
        g = subprocess.run(["/usr/bin/python3", corpus_script, corpus], capture_output=True)
        if g.returncode != 0:
            if b"ModuleNotFoundError" in g.stderr or b"ImportError" in g.stderr:
                skip("scapy missing")
            print(g.stderr.decode(errors="replace"))
            return 1
        pkts = pcap_packets(corpus)
        if len(set(pkts)) != len(pkts):
            print("corpus packets repeat")
            return 1
        failures = []
        for expr in EXPRESSIONS + REFUSED:
            prog = os.path.join(tmp, "prog.txt")
            c = subprocess.run(["tcpdump", "-r", corpus, "-ddd", expr], capture_output=True)
            if c.returncode != 0:
                failures.append("%s: tcpdump -ddd: %s" % (expr, c.stderr.decode().strip()))
                continue
            words = c.stdout.decode().split()
            insns = [tuple(int(w) for w in words[1 + 4 * i:5 + 4 * i]) for i in range(int(words[0]))]
            for code, _, _, k in insns:
                if code & 0x07 in (0, 1) and code & 0xe0 in (0x20, 0x40) and k >= 0xfffff000:
                    failures.append("%s: compiles to an ancillary load" % expr)
            with open(prog, "wb") as f:
                f.write(c.stdout)
            sel = os.path.join(tmp, "sel.pcap")
            subprocess.run(["tcpdump", "-r", corpus, "-w", sel, expr], capture_output=True,
                           check=True)
            marks = selected(pkts, pcap_packets(sel))
            if marks is None:
                failures.append("%s: tcpdump's selection is not a subsequence" % expr)
                continue
            r = subprocess.run([runner, prog, corpus], capture_output=True, check=True)
            rows = r.stdout.decode().split("\n")[:-1]
            if len(rows) != len(pkts):
                failures.append("%s: %d answers for %d packets" % (expr, len(rows), len(pkts)))
                continue
            if expr in REFUSED:
                if not all(row.startswith("invalid ") for row in rows):
                    failures.append("%s: our validator accepts the program" % expr)
                continue
            for i, (row, want) in enumerate(zip(rows, marks)):
                ours, theirs = row.split()
                if ours == "invalid":
                    failures.append("%s: our validator refuses tcpdump's program" % expr)
                    break
                if (int(ours) != 0) != want or int(ours) != int(theirs):
                    failures.append("%s: packet %d: ours %s, libpcap %s, tcpdump selects %s" %
                                    (expr, i, ours, theirs, want))
        for f in failures:
            print(f)
        print("%d expressions over %d packets, %d refused" % (len(EXPRESSIONS), len(pkts),
                                                              len(REFUSED)))
        return 1 if failures else 0


sys.exit(main())
