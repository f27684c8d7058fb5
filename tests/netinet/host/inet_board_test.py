#!/usr/bin/env python3
"""IPv4 over lo0 on the booted board: an FFS root whose /sbin/init is
tests/netinet/inet_prog.c boots on zorvex-DE2120-wd0e; each case prints
"name: answer".

    inet_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512

EXPECT = [
    "socket: 0", "aifaddr: 0", "gifaddr: 127.0.0.1", "gifnetmask: 255.0.0.0",
    "unknown request: 25",
    "udp bind: 0", "udp sendto: 5", "anonymous port: 65535", "second anonymous port: 65534",
    "udp recv: 5", "udp data: hello", "udp from: 127.0.0.1:65535", "udp second recv: 1",
    "udp connect: 0", "udp connected send: 3", "udp connected recv: 3",
    "udp sendto while connected: EISCONN", "udp send unconnected: EDESTADDRREQ",
    "udp bind in use: EADDRINUSE", "udp bind foreign address: EADDRNOTAVAIL",
    "udp bind reserved as root: 0", "udp reuseport second bind: 0",
    "udp closed port: ECONNREFUSED", "udp 65508 bytes: EMSGSIZE",
    "udp 40000 bytes sent: 40000",
    "membership 20: 0", "membership 21: ETOOMANYREFS",
    "raw icmp socket: 0", "echo 1: 1", "echo 56: 56", "echo 1472: 1472",
    "port unreachable quotes: 28", "hdrincl length mismatch: EINVAL", "hdrincl: 68", "hdrincl received: 68",
    "hdrincl id kept: 0",
    "anonportmin 1023: EINVAL", "anonportmin 65536: EINVAL",
    "anonportmin at the maximum: EINVAL", "anonportmax below 1024: EINVAL",
    "lowportmin 599: EINVAL", "lowportmax 1024: EINVAL", "lowportmin at the maximum: EINVAL",
    "anonportmin 60000: 0", "anonportmax 60000: EINVAL", "anonportmax 60001: 0",
    "first port: 60001", "only port: 60000",
    "range taken: EADDRINUSE", "connect range taken: EADDRINUSE",
    "sendto after failed connect: 1",
    "ip stats: 240", "ip stats delivered: many",
    "udp bind reserved as user: EACCES", "udp bind unreserved as user: 0",
    "raw socket as user: EPERM",
    "icmp returndatabytes: 8", "icmp returndatabytes 7: EINVAL",
    "icmp returndatabytes 513: EINVAL", "icmp redirtimeout -1: EINVAL",
    "icmp redirtimeout 0: 0", "icmp redirtimeout 600: 0", "ip mtudisctimeout -1: EINVAL",
    "quoted with 100: 120", "quoted with 300: 320", "icmp stats: 768",
    "icmp stats port unreachables sent: 3+", "icmp stats echo replies sent: 4+",
    "udp checksum: 1", "udp sendspace: 9216", "udp recvspace: 41600", "udp stats: 72",
    "rfc6056 node: found",
    "rfc6056 available: qor random_start random_pick hash doublehash randinc",
    "rfc6056 select doublehash: 0", "rfc6056 selected: doublehash",
    "rfc6056 select nonesuch: EINVAL", "rfc6056 select random_pick: 0",
    "random_pick ports in range: 8",
    "udp algo 0: 0", "udp algo 6: EINVAL", "udp algo default: 0", "udp encap: EINVAL",
    "udp option 7: ENOPROTOOPT", "udp get algo: EINVAL",
    "own qor under a random default: consecutive",
    "udp pcblist measure grows by: 1920", "udp pcblist measure slack: 1",
    "udp pcblist records of the type: 1", "udp pcblist element 100: EINVAL",
    "raw pcblist measure grows by: 640", "raw pcblist measure slack: 1",
    "raw pcblist records of the type: 1", "raw pcblist element 100: EINVAL",
    "ip gifttl: 30", "ip forwsrcrt: 1", "ip forwsrcrt 0 as root: 0", "ip forwsrcrt now: 0",
    "ip forwsrcrt as user: EPERM",
    "lifaddr add 10.1.2.3/24: 0", "lifaddr get 10.1.2.0/24: 10.1.2.3",
    "lifaddr get prefix length: 24", "lifaddr get first: 127.0.0.1",
    "lifaddr get host bits under prefix: EINVAL", "lifaddr add with prefix flag: EINVAL",
    "lifaddr add prefix 33: EINVAL", "lifaddr delete 10.1.2.3: 0",
    "lifaddr delete again: EADDRNOTAVAIL", "lifaddr get 10.1.2.0/24 gone: EADDRNOTAVAIL",
    # Multicast options and memberships naming a destroyed tap0.
    "tap0 create: 0", "tap0 address: 0", "connect to the limited broadcast: 0",
    "limited broadcast peer: 10.9.0.255", "source toward an unrouted destination: 10.9.0.1",
    "multicast if tap0: 0", "ipv6 multicast if tap0: 0",
    "ipv6 join on tap0: 0", "tap0 destroy: 0",
    "send to the group after destroy: EHOSTUNREACH", "drop on destroyed tap0: EADDRNOTAVAIL",
    "drop by group alone: EADDRNOTAVAIL", "drop on lo0 kept: 0", "drop on lo0 kept too: 0",
    "multicast if after destroy: INADDR_ANY", "ipv6 multicast if after destroy: 0",
    "ipv6 leave after destroy: EADDRNOTAVAIL", "ipv6 send to the group after destroy: EHOSTUNREACH",
    "close: 0", "ipv6 close: 0",
]
KERNEL = ["tap0: detached"]
# With reassembly the large datagrams come back whole.
REASSEMBLY = ["udp 40000 bytes received: 40000", "udp 40000 bytes intact: 1", "echo 4000: 4000",
              "ip stats reassembled: 1+", "ip stats fragmented: 1+"]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    # The kernel's messages go to the console around the tty's queue: one
    # may land inside a line the program wrote before it that the line is
    # still sending.
    for msg in KERNEL:
        if msg + "\n" not in out:
            failures.append("no kernel message %r" % msg)
        out = out.replace(msg + "\n", "")
    if p.returncode != 0 or "inet: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT + (REASSEMBLY if os.environ.get("INET_REASS", "1") == "1" else []):
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
