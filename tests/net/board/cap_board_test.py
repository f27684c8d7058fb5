#!/usr/bin/env python3
"""The capture device, the tap and the tun interfaces on the booted board:
an FFS root image whose /sbin/init is tests/net/board/cap_prog.c boots on
zorvex-DE2120-wd0e. The program's answers are checked here; the capture
buffers it prints are split into records (18-byte header padded to the
record's header length, records 4-byte aligned), written as a pcap file
that tshark must read without a malformed frame, and the ARP reply it read
from the tap is parsed by scapy.

    cap_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512
failures = []

EXPECT = [
    "mount tmpfs: 0", "mknod /dev/bpf: 0", "mknod /dev/tap: 0", "mknod /dev/tap0: 0",
    "mknod /dev/tun0: 0", "lo0 address: 0",
    "bpf open: 0", "bpf default buffer: 32768", "bpf buffer 10: 32", "bpf buffer 4 MiB: 1048576",
    "bpf attach lo: ENXIO", "bpf attach lo0: 0", "bpf buffer after attach: EINVAL",
    "bpf set filter: 0", "bpf nonblocking: 0", "bpf empty read: EWOULDBLOCK",
    "bpf read of another size: EINVAL", "bpf poll: 1", "bpf poll revents: 1",
    "bpf timeout read: 81", "bpf immediate read: 81", "bpf snap read: 40",
    "bpf reject received: 4", "bpf reject captured: 0",
    "bpf kevent: 1", "bpf kevent data: 81", "bpf peers: 0", "bpf peers length: 60",
    "bpf peers interface: lo0", "bpf peers user errno: 1", "bpf full received: 120",
    "bpf division by constant 0: EINVAL", "bpf last not a return: EINVAL",
    "promisc both: 1", "promisc one closed: 1", "promisc both closed: 0",
    "tap clone opens: 0", "tap clone one: tap0", "tap clone two: tap1", "tap0 minor busy: EBUSY",
    "tap blocking read down: EHOSTDOWN", "tap nonblocking empty: EWOULDBLOCK",
    "tap poll empty: 4", "tap frame 1514 sent: 1514", "tap frame 60 sent: 60",
    "tap bytes readable: 1514", "tap poll queued: 5", "tap kevent: 1", "tap kevent data: 1514",
    "tap read 100 of 1514: 100", "tap read 100 mark: 161", "tap next frame: 60",
    "tap next frame mark: 178",
    "tap address read: 0", "tap address length: 17", "tap address set: 0",
    "tap address now: 00:01:02:03:04:05", "tap address 10 characters: EINVAL",
    "tap arp request written: 0", "tap short write: 0", "tap short write counted: 1",
    "tap clone one after close: ENXIO", "tap clone two after close: ENXIO",
    "tap closed sent counted: 1", "tap closed captured: 1",
    "tun user open errno: 13", "tun open: 0", "tun open again: EBUSY",
    "tun read before an address: EHOSTDOWN", "tun address: 0",
    "tun nonblocking empty: EWOULDBLOCK", "tun poll empty: 4", "tun udp out: 0",
    "tun poll queued: 5", "tun kevent: 1", "tun kevent data: 47", "tun plain read: 47",
    "tun family header on: 0", "tun family header bit: 1024", "tun header read: 51",
    "tun bind: 0", "tun write udp: 44", "tun udp delivered: 12",
    "tun write 1500: 1504", "tun write 1501: EIO", "tun write empty: 0",
    "tun udp before close: 0", "tun udp after close: EHOSTUNREACH", "tun destroy while open: 0", "tun sleeping reader errno: 6",
    "tun read after destroy: ENXIO", "tun close after destroy: 0", "tun reopen: 0",
]


def value(out, name):
    for l in out.splitlines():
        if l.startswith(name + ": "):
            return l[len(name) + 2:]
    failures.append("missing %r" % name)
    return None


def hexblock(out, name):
    return bytes.fromhex("".join(l.split(" ", 2)[2] for l in out.splitlines()
                                 if l.startswith("hex %s " % name)))


def records(data, hdrlen):
    """Splits a capture buffer into (caplen, datalen, packet) records."""
    recs = []
    off = 0
    while off < len(data):
        sec, usec, caplen, datalen, hl = struct.unpack_from("<IIIIH", data, off)
        if hl != hdrlen:
            failures.append("record at %d: header length %d, want %d" % (off, hl, hdrlen))
            return recs
        if usec >= 1000000:
            failures.append("record at %d: microseconds %d" % (off, usec))
        recs.append((sec, usec, caplen, datalen, data[off + hl:off + hl + caplen]))
        off = (off + hl + caplen + 3) & ~3
    return recs


def check_capture(out, tmp):
    # lo0 captures with a 4-byte family header: 18 + 4 rounds to 24.
    recs = records(hexblock(out, "lo0"), 20)
    if len(recs) != 3:
        failures.append("lo0 records: %d, want 3" % len(recs))
    for i, (_, _, caplen, datalen, pkt) in enumerate(recs):
        if caplen != datalen or caplen != 4 + 20 + 8 + 29:
            failures.append("lo0 record %d: caplen %d datalen %d" % (i, caplen, datalen))
        elif struct.unpack_from("<I", pkt)[0] != 2 or struct.unpack_from(">H", pkt, 26)[0] != 9999:
            failures.append("lo0 record %d: family/port %r" % (i, pkt[:28].hex()))
    snap = records(hexblock(out, "snap"), 20)
    if len(snap) != 1 or snap[0][2] != 20 or snap[0][3] != 61:
        failures.append("snap records %r" % [(r[2], r[3]) for r in snap])
    pcap = os.path.join(tmp, "lo0.pcap")
    with open(pcap, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 0))
        for sec, usec, caplen, datalen, pkt in recs + snap:
            f.write(struct.pack("<IIII", sec, usec, caplen, datalen) + pkt)
    if shutil.which("tshark") is None:
        print("tshark missing: the capture's pcap is not read back")
        return
    p = subprocess.run(["tshark", "-r", pcap, "-n"], capture_output=True, timeout=60,
                       stdin=subprocess.DEVNULL)
    text = p.stdout.decode(errors="replace")
    if p.returncode != 0 or "Malformed" in text or text.count("\n") != 4:
        failures.append("tshark: %d\n%s%s" % (p.returncode, text, p.stderr.decode(errors="replace")))


def check_drops(out):
    # 120 records of 84 bytes do not fit two 4,096-byte buffers.
    d = value(out, "bpf full dropped")
    if d is not None and not 0 < int(d) < 120:
        failures.append("full buffers dropped %s" % d)


def check_timeouts(out):
    t = value(out, "bpf timeout ms")
    if t is not None and not 900 <= int(t) <= 1500:
        failures.append("timeout read took %s ms" % t)
    t = value(out, "bpf immediate ms")
    if t is not None and int(t) > 200:
        failures.append("immediate read took %s ms" % t)


def check_tun(out):
    plain = hexblock(out, "tun-plain")
    if plain[:1] != b"\x45":
        failures.append("plain read does not start with an IPv4 header: %r" % plain[:8].hex())
    head = hexblock(out, "tun-head")
    if head[:4] != b"\x00\x00\x00\x02" or head[4:5] != b"\x45":
        failures.append("family-header read starts %r" % head[:8].hex())
    if hexblock(out, "tun-in") != bytes(ord("a") + i % 26 for i in range(12)):
        failures.append("tun delivered %r" % hexblock(out, "tun-in"))


def check_arp(out):
    try:
        sys.path.append("/usr/lib/python3/dist-packages")
        from scapy.all import ARP, Ether  # noqa: E402
    except ImportError:
        print("scapy missing: the ARP exchange is not checked")
        return
    req = hexblock(out, "arp-request")
    want = bytes(Ether(dst="ff:ff:ff:ff:ff:ff", src="02:11:22:33:44:55") /
                 ARP(op=1, hwsrc="02:11:22:33:44:55", psrc="10.0.5.2", pdst="10.0.5.1"))
    if req != want:
        failures.append("ARP request %s differs from scapy's %s" % (req.hex(), want.hex()))
    reply = hexblock(out, "arp-reply")
    if not reply:
        failures.append("no ARP reply read from the tap")
        return
    e = Ether(reply)
    if ARP not in e:
        failures.append("reply is not ARP: %r" % e.summary())
        return
    a = e[ARP]
    if (a.op != 2 or a.psrc != "10.0.5.1" or a.pdst != "10.0.5.2" or
            a.hwdst != "02:11:22:33:44:55" or e.dst != "02:11:22:33:44:55" or
            a.hwsrc != "00:01:02:03:04:05" or e.type != 0x0806):
        failures.append("ARP reply fields: %s" % a.show(dump=True))


def run(tmp):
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
    # The kernel's detach notes land inside the program's buffered lines.
    out = re.sub(r"tap\d+: detached\n", "", out)
    if p.returncode != 0 or "cap: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    check_capture(out, tmp)
    check_timeouts(out)
    check_drops(out)
    check_tun(out)
    check_arp(out)
    if failures:
        failures.append("--- console ---\n" + out[-8000:])


with tempfile.TemporaryDirectory() as tmp:
    run(tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
