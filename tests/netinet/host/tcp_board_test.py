#!/usr/bin/env python3
"""TCP over lo0 on the booted board: an FFS root whose /sbin/init is
tests/netinet/tcp_prog.c boots on zorvex-DE2120-wd0e; each case prints
"name: answer".

    tcp_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512

EXPECT = [
    "aifaddr: 0",
    "connect closed port: ECONNREFUSED", "nonblocking connect: EINPROGRESS",
    "poll writable: 1", "connect error: 0", "poll listener readable: 1",
    "nonblocking accepted: 0", "nonblocking read empty: EAGAIN",
    "nonblocking refused: ECONNREFUSED",
    "listen: 0", "stream socket: 0", "connect: 0", "accept: 0", "accepted peer is the client: 1",
    "ident of live connection: 400", "pcblist measures the records and 20: 1",
    "pcblist records are tcp, two established: 1", "ident absent: ESRCH", "drop of a listener: ESRCH",
    "client sent: 3145728", "client shutdown: 0", "server received: 3145728",
    "server data intact: 1", "server sent: 1048576", "server close: 0",
    "client received: 1048576", "client data intact: 1", "client close: 0",
    "second connect: 0", "server write: 3", "server close first: 0", "client reads rest: 3",
    "client reads end: 0", "client close second: 0",
    "inline data without the urgent byte: 1", "oob peek: 1", "oob read: 1",
    "oob read again: EINVAL",
    "nodelay reads: 4", "maxseg 0: EINVAL", "maxseg above peer: EINVAL",
    "keepidle get: ENOPROTOOPT", "keepidle set: 0",
    "mssdflt 31: EINVAL", "mssdflt 32: 0", "mssdflt reads: 32",
    "keepidle 0: EINVAL", "keepintvl 0: EINVAL", "keepinit 0: 0", "tcp nodes: 1", "keepinit reads: 0", "tcp stats: 608", "tcp stats predicted: 1",
    "vtw enable: 0", "vtw connections closed: 20", "vtw no pcb stays: 1",
    "vtw bind of the port with reuse: 0", "vtw same 4-tuple: EADDRINUSE", "vtw same 4-tuple after 2 s: 0",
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
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "tcp: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
