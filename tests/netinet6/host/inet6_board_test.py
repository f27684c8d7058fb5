#!/usr/bin/env python3
"""IPv6 over lo0 on the booted board: an FFS root whose /sbin/init is
tests/netinet6/inet6_prog.c boots on zorvex-DE2120-wd0e; each case prints
"name: answer".

    inet6_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512

EXPECT = [
    "add valid 0: 0", "valid 0 made nothing: EADDRNOTAVAIL", "add preferred 100 valid 50: EINVAL",
    "add destination on broadcast: EINVAL", "add flags 0x40: EINVAL", "add 2001:db8::1/64: 0",
    "get flags: 0", "lifetime infinite expire and preferred 0: 1", "mask bytes: 1",
    "change prefix length: EINVAL", "add /128: 0", "own address host route 0x405: 1", "delete unknown: EADDRNOTAVAIL",
    "delete family 2: EADDRNOTAVAIL", "delete family 24 length 16: EAFNOSUPPORT",
    "delete /128: 0", "deleted is gone: EADDRNOTAVAIL", "deleted address host route gone: 1", "prefix add length 65: EINVAL",
    "add as user: EPERM", "get flags as user: 0",
    "socket: 0", "lo0 up: 0",
    "pelu_version: Zorvex-current", "pelu_version write: EPERM", "stats size: 3216",
    "udp6 bind ::1: 0", "udp6 bind :: same port: EADDRINUSE", "udp6 sendto: 5",
    "udp6 recv: 5", "udp6 data: hello", "udp6 from: ::1 anonymous port",
    "recvpktinfo: 0", "recvhoplimit: 0", "udp6 recvmsg: 5", "pktinfo: ::1 on lo0", "hoplimit: 7",
    "udp6 20000 sent: 20000", "udp6 20000 received: 20000", "udp6 20000 intact: 1",
    "use min mtu: 0", "fragmented and reassembled: yes", "fragments: 17",
    "udp6 sendto port 0: EADDRNOTAVAIL", "udp6 connect port 0: EADDRNOTAVAIL",
    "udp6 connect: 0", "udp6 sendto while connected: EISCONN",
    "udp6 bind multicast: EADDRNOTAVAIL", "udp6 bind mapped v6only: EINVAL",
    "udp6 bind foreign: EADDRNOTAVAIL", "udp option 200 = 7: EINVAL", "udp option 200 get: EINVAL",
    "multicast loop: 1", "hoplimit sticky: ENOPROTOOPT", "2292 pktinfo: 0",
    "recvpktinfo after 2292: EINVAL", "join group twice: EADDRINUSE",
    "rthdr len 4 segleft 2: 0", "rthdr len 1 segleft 1: EINVAL",
    "raw icmp6 socket: 0", "ping ::1 sent: 64", "ping ::1 reply: 64", "ping reply checksum: 1",
    "icmp6 checksum -1: EINVAL", "icmp6 checksum 2: 0", "raw 0x100a set 0: EINVAL",
    "raw checksum 4: 0", "raw payload 4: EINVAL", "raw payload 5: EINVAL", "raw payload 12: 12",
    "raw received: 12", "raw checksum filled: 1", "raw unconnected send: EDESTADDRREQ",
    "raw protocol 0 socket: 0", "protocol 0 sees protocol 253: 1",
    "protocol 200 unclaimed: parameter problem at 6", "protocol 59 unclaimed: silent",
    "lo0 127.0.0.1: 0", "v6only off: 0", "dual sendto mapped: 2", "ipv4 socket received: 2",
    "ipv4 source: 127.0.0.1", "ipv4 reply sent: 2", "dual socket got the reply: 2",
    "reply source: ::ffff:127.0.0.1 port 6000", "dual bind [::]:6011: 0",
    "v6only socket ignores ipv4: EAGAIN", "bound dual socket got ipv4: 2",
    "bound dual data and source: x2 from ::ffff:127.0.0.1", "dual bind ::ffff:10.0.0.1: EADDRNOTAVAIL",
    "dual bind over an ipv4 binding: EADDRINUSE",
    "dual bind ::ffff:127.0.0.1: 0", "mapped-bound socket got ipv4: 2",
    "dual connect mapped: 0", "connected dual address: ::ffff:127.0.0.1", "connected dual send: 2",
    "ipv4 socket got the connected datagram: 1", "connected dual socket got the peer's reply: 2",
    "connected dual socket ignores another sender: EAGAIN", "connected dual sendto: EISCONN",
    "v6only connect mapped: EINVAL", "v6only sendto mapped: EINVAL", "ff01::1 sent: 2",
    "ff01::1 looped: 2", "ff01::1 once: EAGAIN",
    "ff02::1 sent: 2", "ff02::1 taken: 2", "ff02::4242 sent: 2", "ff02::4242 not joined: EAGAIN",
"ff02::4242 join: 0", "ff02::4242 sent again: 2",
    "ff02::4242 taken once joined: 2", "dontfrag: 0", "recvpathmtu: 0", "dontfrag 40000: EMSGSIZE", "pathmtu notice: 33192",
    "udp6 bind 80 as user: EACCES",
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
    if p.returncode != 0 or "inet6: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
