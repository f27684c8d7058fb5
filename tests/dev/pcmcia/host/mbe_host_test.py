#!/usr/bin/env python3
"""An MB86960 card on the booted TWINTAIL, its cable a TAP in a network
namespace this test makes, against the host's own stack: the board
(/sbin/init is tests/dev/usb/ueth_host_prog.c on a root card, 10.9.6.2 on
mbe0) and the host (10.9.6.1). The host pings 1 to 1,472 bytes;
datagrams are echoed; a TCP stream is echoed (sha256) and one sent by the
board (sha256). Of the multicast frames scapy writes onto the TAP, all to
the group the board joined (239.1.1.1), those whose Ethernet address
hashes (the little-endian CRC, zlib's) to the joined group's bit of the
card's table reach the program, and those whose bit no membership of the
interface can hold are dropped by the card. tshark on the TAP finds the
board's 42-byte ARP reply and its 29-byte echo reply padded with zeros to
60 bytes, and nothing malformed. With "eject", the card pulls itself
out once 100 frames of the host's flood of pings (from the program's
greeting on) came over its cable: mbe0 detaches without a panic. Needs root and /dev/net/tun
(skipped otherwise).

    mbe_host_test.py IMAGE PROGRAM MKROOTIMG VARIANT [eject]
"""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, inet, link, ns  # noqa: E402
import card_gone  # noqa: E402

HOST, BOARD, TAP = "10.9.6.1", "10.9.6.2", "zmbe0"
STATION = "00:00:0e:1a:2b:3c"
TOTAL = 1 << 20
GROUP = "239.1.1.1"
GROUP_MAC = "01:00:5e:01:01:01"
# Every group the interface may hold besides the test's: IPv4 all-hosts,
# IPv6 all-nodes and the station's solicited-node group.
# Frames of the host's flood the card takes before it is pulled.
PULL_AFTER = 100
OWN = ["01:00:5e:00:00:01", "33:33:00:00:00:01", "33:33:ff:1a:2b:3c"]


def hash_bit(mac):
    """The card's table bit for an address: the top six bits of the
    little-endian CRC register (zlib's CRC-32 before its final
    inversion)."""
    crc = ~zlib.crc32(bytes(int(b, 16) for b in mac.split(":"))) & 0xFFFFFFFF
    return crc >> 26


def addresses(n, held):
    """n multicast addresses other than the group's own: with held, of the
    joined group's bit; without, of a bit no membership holds."""
    mine = hash_bit(GROUP_MAC)
    others = {hash_bit(a) for a in OWN + [GROUP_MAC]}
    out = []
    k = 0
    while len(out) < n:
        mac = "01:00:5e:7f:%02x:%02x" % (k >> 8, k & 0xFF)
        k += 1
        b = hash_bit(mac)
        if (held and b == mine) or (not held and b not in others):
            out.append(mac)
    return out


HELD = addresses(2, True)
NOT_HELD = addresses(4, False)


def ping(size, seq):
    return inet.ping(BOARD, size, seq, 0x5a5b, 10)


def group_frame(dst, payload):
    """scapy's frame of a datagram from the host to the joined group's
    port 7004, sent to Ethernet address dst."""
    from scapy.all import IP, UDP, Ether, Raw, get_if_hwaddr
    return bytes(Ether(dst=dst, src=get_if_hwaddr(TAP)) / IP(src=HOST, dst=GROUP, ttl=1) /
                 UDP(sport=7001, dport=7004) / Raw(payload))


def multicast(u, raw):
    """The program joined the group and said "groups": frames to the
    group's own address until it acknowledges one, then those to the
    other addresses, then "last" to the board itself."""
    failures = []
    u.settimeout(0.5)
    acked = False
    for _ in range(40):
        raw.send(group_frame(GROUP_MAC, b"joined"))
        try:
            while not acked:
                acked = u.recvfrom(2000)[0] == b"got"
        except socket.timeout:
            pass
        if acked:
            break
    if not acked:
        failures.append("no datagram to the held group's address reached the program")
    for dst in HELD + NOT_HELD:
        raw.send(group_frame(dst, b"other!"))
    u.settimeout(30)
    u.sendto(b"last", (BOARD, 7004))
    return failures


def eject(board, u):
    """Pings of 1000 bytes every few milliseconds from the program's
    first greeting on; the card pulled meanwhile."""
    failures = []
    msg, _ = u.recvfrom(100)
    stop, answered = threading.Event(), [0]

    def flood():
        s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        s.setblocking(False)
        data = bytes(1000)
        seq = 0
        while not stop.is_set():
            hdr = struct.pack("!BBHHH", 8, 0, 0, 0x5a5c, seq & 0xFFFF)
            s.sendto(hdr[:2] + struct.pack("!H", inet.icmp_sum(hdr + data)) + hdr[4:] + data, (BOARD, 0))
            seq += 1
            try:
                while True:
                    r = s.recv(65535)
                    answered[0] += r[(r[0] & 15) * 4] == 0
            except BlockingIOError:
                pass
            stop.wait(0.005)
        s.close()
    t = threading.Thread(target=flood)
    t.start()
    seen = answered[0] if board.wait_text("opcic0: removal event\n", 120) else 0
    gone = board.wait_text("mbe0: detached\n", 30)
    stop.set()
    t.join(10)
    joined = card_gone.wait_join(board)
    board.kill()
    out = board.text()
    if msg != b"hello" or not gone:
        failures.append("greeting %r, mbe0 detached: %s" % (msg, gone))
    if seen == 0:
        failures.append("no ping answered before the card came out")
    if out.find("mbe0: detached\n") < out.find("opcic0: removal event\n"):
        failures.append("mbe0 detached before the removal")
    if "panic" in out:
        failures.append("a panic")
    failures += card_gone.failures(joined, out)
    return failures


def streams(u, lst):
    """The board's echo server, then its client: the host's sha256 of each."""
    failures = []
    msg = b""
    while msg != b"listening":
        msg, _ = u.recvfrom(2000)
    data = os.urandom(TOTAL)
    c = socket.create_connection((BOARD, 7002), timeout=60)
    got = []

    def drain():
        try:
            while True:
                b = c.recv(65536)
                if not b:
                    break
                got.append(b)
        except OSError:
            pass
    t = threading.Thread(target=drain)
    t.start()
    c.sendall(data)
    c.shutdown(socket.SHUT_WR)
    t.join(120)
    c.close()
    if hashlib.sha256(b"".join(got)).digest() != hashlib.sha256(data).digest():
        failures.append("echoed stream differs (%d of %d bytes)" % (len(b"".join(got)), TOTAL))
    a, _ = lst.accept()
    a.settimeout(60)
    got = []
    while True:
        b = a.recv(65536)
        if not b:
            break
        got.append(b)
    a.close()
    if hashlib.sha256(b"".join(got)).digest() != hashlib.sha256(inet.prog_stream(7, TOTAL)).digest():
        failures.append("board's stream differs (%d bytes)" % len(b"".join(got)))
    return failures


def inner(img, root, tmp, variant, pull):
    failures = []
    link.tap_make(TAP, [HOST + "/24"])
    pcap = os.path.join(tmp, "tap.pcap")
    shark = capture.Capture(TAP, pcap) if capture.have_tshark() else None
    raw = link.raw_socket(TAP)
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((HOST, 7001))
    u.settimeout(120)
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind((HOST, 7003))
    lst.listen(1)
    lst.settimeout(60)
    # With pull, the card comes out once the host's flood has brought it
    # PULL_AFTER frames, whatever the time the board took to get there.
    os.environ["ZORVEX_TWINTAIL_PCCARD"] = "0=mbe:%s:tap=%s%s,1=ata:%s" % (
        variant, link.tap_for_board(TAP), ":pull=%d" % PULL_AFTER if pull else "", root)
    board = hboard.Board([img, "--realtime"], 300, typed=True)
    # The root device, then the defaults for the dump device, the file
    # system and init.
    board.send("wd0e\n\n\n\n")
    if pull:
        failures = eject(board, u)
        if shark is not None:
            shark.stop()
        return failures + (board.report(4000) if failures else [])
    try:
        msg, _ = u.recvfrom(100)
        if msg != b"hello":
            failures.append("first datagram %r" % msg)
        # The host forgets the board's address so that it asks for it itself.
        subprocess.run(["ip", "neigh", "flush", "dev", TAP], check=True)
        for seq, size in enumerate((1, 17, 18, 56, 466, 1000, 1471, 1472)):
            if not ping(size, seq):
                failures.append("ping of %d bytes not answered intact" % size)
        u.sendto(b"go", (BOARD, 7000))
        u.settimeout(10)
        for i in range(20):
            d = os.urandom(1472 if i % 2 else 1 + i * 37)
            u.sendto(d, (BOARD, 7000))
            try:
                back, _ = u.recvfrom(2000)
                while back == b"hello":
                    back, _ = u.recvfrom(2000)
            except socket.timeout:
                back = None
            if back != d:
                failures.append("datagram %d not echoed intact" % i)
        u.sendto(b"end", (BOARD, 7000))
        u.settimeout(30)
        while msg != b"groups":
            msg, _ = u.recvfrom(2000)
        failures += multicast(u, raw)
        raw.close()
        failures += streams(u, lst)
    except (OSError, socket.timeout) as e:
        failures.append("host side: %r" % e)
    board.finish(60)
    out = board.text()
    # The kernel's line on the MTU tried may follow the name at once.
    if "interface: mbe0" not in out:
        failures.append("missing 'interface: mbe0'")
    for line in ("mbe0: Ethernet address " + STATION, "aifaddr: 0",
                 "promisc on: 0", "promisc off: 0",
                 "udp hello answered: 1", "udp echoed: 20", "join: 0",
                 "group joined received: 1", "group other received: %d" % len(HELD),
                 "tcp echoed bytes: %d" % TOTAL, "tcp client sent: %d" % TOTAL,
                 "tcp client close: 0", "ueth: done"):
        if line + "\n" not in out:
            failures.append("missing %r" % line)
    if "panic" in out:
        failures.append("a panic")
    if shark is not None:
        shark.stop()
        failures += check_tap(pcap)
    if failures:
        failures += board.report(4000)
    return failures


def check_tap(pcap):
    """The board's short frames on the wire: 60 bytes, the pad zeros."""
    failures = []
    extra = capture.as_data(7000, 7004)
    for what, flt in (("ARP reply", "arp.opcode == 2 && arp.src.proto_ipv4 == %s" % BOARD),
                      ("1-byte echo reply", "icmp.type == 0 && ip.src == %s && ip.len == 29" % BOARD)):
        rows = capture.rows(pcap, flt, ["frame.len", "eth.padding", "eth.trailer"], extra)
        if not rows:
            failures.append("capture: no %s from the board" % what)
        for r in rows:
            r += [""] * (3 - len(r))
            if r[0] != "60" or set(r[1].replace(":", "")) != {"0"} or r[2]:
                failures.append("capture: %s of %s bytes, padding %r, trailer %r" % (what, r[0], r[1], r[2]))
    short = capture.rows(pcap, "eth.src == %s && frame.len < 60" % STATION, ["frame.len"], extra)
    if short:
        failures.append("capture: %d frames from the board shorter than 60 bytes" % len(short))
    bad = capture.read(pcap, "_ws.malformed && eth.src == %s" % STATION, extra=extra)
    if bad:
        failures.append("capture: malformed frames from the board\n" + bad)
    return failures


def main():
    img, prog, mkroot, variant = sys.argv[1:5]
    pull = sys.argv[5:] == ["eject"]
    ns.enter_here()
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True, capture_output=True)
        # The capture device's node, on the ext2 volume at sector 2048.
        subprocess.run(["debugfs", "-w", "-f", "-", root + "?offset=%d" % (2048 * 512)],
                       input=b"cd /dev\nmknod bpf c 32 0\nsif bpf mode 020600\n", check=True,
                       capture_output=True, env=dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600"))
        failures = inner(img, root, tmp, variant, pull)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
