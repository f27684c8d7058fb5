#!/usr/bin/env python3
"""TCP over IPv6 on lo0 of the booted board: an FFS root whose /sbin/init is
tests/netinet6/tcp6_prog.c boots on zorvex-DE2120-wd0e; each case prints
"name: answer".

    tcp6_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512

EXPECT = [
    "lo0 up: 0", "aifaddr: 0", "tcp6 mssdflt reads the tcp one: 1",
    "tcp6 mssdflt 600 seen by tcp: 600", "tcp6 stats size: 608",
    "connect closed port: ECONNREFUSED", "v6only default: 1", "v6only set 0: 0",
    "v6only reads 0: 0", "dual connect mapped closed port: ECONNREFUSED", "v6only connect mapped: EINVAL",
    "v6only listener: 0", "ipv4 connect to the v6only port: ECONNREFUSED",
    "second bind [::]:5004: EADDRINUSE",
    "listen [::1]:5000: 0", "stream socket: 0", "connect: 0", "accept: 0",
    "accepted peer is the client: 1", "client's peer: 1", "maxseg: 33132", "nodelay reads: 4",
    "client sent: 3145728", "client shutdown: 0", "server received: 3145728",
    "server data intact: 1", "server sent: 1048576", "server close: 0",
    "client received: 1048576", "client data intact: 1", "client close: 0",
    "second connect: 0", "server write: 3", "server close first: 0", "client reads rest: 3",
    "client reads end: 0", "connect to a [::] listener: 0", "accepted from [::]: 0",
    "accepted socket's address is ::1: 1",
    "dual connect to an ipv4 listener: 0", "ipv4 side sees 127.0.0.1 and the port: 1",
    "dual socket's own address is mapped: 1", "mapped exchange: 1", "mapped bulk intact: 1",
    "dual listener: 0", "ipv4 connect to the dual listener: 0",
    "accepted peer is ::ffff:127.0.0.1: 1", "dual listener exchange: 1",
    "ipv4 bind over the dual listener: EADDRINUSE", "ipv4 listener first: 0", "dual listener has nothing: EAGAIN",
    "queue filler connects: 0", "three connections pending: 1", "icmp for the ipv4 socket: 36",
    "icmp for the dual socket: 36", "icmp for another port: 36",
    "ipv4 socket's attempt: EHOSTUNREACH", "dual socket's attempt: EHOSTUNREACH",
    "unquoted dual socket's attempt: ETIMEDOUT",
    "recvpktinfo on a tcp socket: 0", "recvhoplimit on a tcp socket: 0", "recvpktinfo reads: 1",
    "connect with control options: 0", "exchange with control options: 1",
    "bulk with control options intact: 1",
    "ident6 of the accepted end: 400", "ident6 of the connecting end: 400",
    "ident6 absent: ESRCH", "ident6 one end mapped: EINVAL", "ident6 short address: EINVAL",
    "ident6 by four numbers: EPROTONOSUPPORT",
    "pcblist6 has the listener: 1", "pcblist6 listener state: 1", "pcblist6 has both ends: 2",
    "pcblist6 connection state: 4", "pcblist6 udp6 has the bound socket: 1",
    "pcblist6 udp6 after close: 0", "pcblist6 raw6 has the raw socket: 1", "drop6 of the listener: ESRCH",
    "drop6 of the accepted end: 0", "client reads after the drop: ECONNRESET",
    "ident6 after the drop: ESRCH",
    "tcp6 vtw enable reads: 0", "tcp6 vtw entries: 65536", "tcp6 vtw entries write: EPERM",
    "tcp6 vtw enable: 0", "tcp6 vtw enable reads back: 1", "tcp vtw enable untouched: 0",
    "vtw6 connections closed: 20", "vtw6 connection listed while open: 1",
    "vtw6 closed connection left the pcb list: 0",
    "vtw6 bind of the port without reuse: EADDRINUSE", "vtw6 bind of the port with reuse: 0",
    "vtw6 same 4-tuple: EADDRINUSE", "vtw6 same 4-tuple after 2 s: 0", "tcp6 vtw disable: 0",
    "udp6 sendspace: 9216", "udp6 recvspace: 42080", "udp6 sendspace 6000: 0",
    "udp6 socket's send buffer: 6000", "udp6 do_loopback_cksum is udp's: 1",
    "udp6 do_loopback_cksum write seen by udp: 1", "udp6 stats size: 80", "udp6 datagram: 1",
    "udp6 stats count it in and out: 1", "udp6 stats write: EPERM",
    "udp6 rfc6056 available lists the algorithms: 1", "udp6 rfc6056 selected reads qor: 1",
    "udp6 rfc6056 select hash: 0", "udp6 rfc6056 selected reads hash: 1",
    "udp6 rfc6056 select nothing known: EINVAL", "udp rfc6056 selected untouched: 1",
    "udp6 qor ports run downwards: 1", "udp6 random_pick ports in range: 8",
    "udp6 random_pick ports not in a run: 1", "udp qor ports still run downwards: 1",
    "udp6 own qor under a random default: 1", "udp6 algo 3: 0", "udp6 algo 6: EINVAL",
    "raw6 stats size: 56", "raw6 datagram: 3", "raw6 stats count it in and out: 1",
    "raw6 stats write: EPERM",
]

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
    # Connection attempts wait out their 75 s quietly.
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--quiet-end", "120"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "tcp6: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
