#!/usr/bin/env python3
"""An EtherLink III card on the booted TWINTAIL, its cable a TAP in a
network namespace this test makes, against the host's own stack: the
board (/sbin/init is tests/dev/usb/ueth_host_prog.c on a root card,
10.9.6.2 on ep0) and the host (10.9.6.1). ep0 attaches with the card's
station address (the 3c589's from its EEPROM, the 3c562's and the
RoadRunner 3c574's from its CIS);
the host pings 1 to 1,472 bytes; datagrams are echoed; a TCP stream is
echoed (sha256) and one sent by the board (sha256). The chip has no
multicast filter: of the frames scapy writes onto the TAP to the group
the board joined, those to other groups' Ethernet addresses arrive too.
tshark on the TAP finds the board's 42-byte ARP reply and its 43-byte
echo reply padded with zeros to 60 bytes, and nothing malformed. With
"eject", the card is pulled 20 seconds after power-on while the host
floods the board with pings it answers: ep0 detaches without a panic.
Needs root and /dev/net/tun (skipped otherwise).

    ep_host_test.py IMAGE PROGRAM MKROOTIMG VARIANT [eject]
"""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, inet, link, ns  # noqa: E402
import card_gone  # noqa: E402

HOST, BOARD, TAP = "10.9.6.1", "10.9.6.2", "zep0"
STATIONS = {"3c589": "00:60:08:a1:b2:c3", "3c562": "00:60:08:44:55:66",
            "3c574": "00:60:08:57:40:01"}
TOTAL = 1 << 20
GROUP = "239.1.1.1"
# Ethernet addresses of other groups, each carrying a datagram to the
# joined one: a card with a filter would drop them.
OTHERS = ["01:00:5e:01:01:02", "01:01:01:5e:00:01", "01:00:5e:01:01:00", "33:33:00:00:00:02"]
SIZES = (1, 17, 18, 46, 56, 466, 1000, 1471, 1472)


def group_frame(dst, payload):
    """scapy's frame of a datagram from the host to the joined group's
    port 7004, sent to Ethernet address dst."""
    from scapy.all import IP, UDP, Ether, Raw, get_if_hwaddr
    return bytes(Ether(dst=dst, src=get_if_hwaddr(TAP)) / IP(src=HOST, dst=GROUP, ttl=1) /
                 UDP(sport=7001, dport=7004) / Raw(payload))


def multicast(u, raw):
    """The program joined the group and said "groups": frames to the
    group's own address until it acknowledges one, then those to the
    other groups' addresses, then "last" to the board itself."""
    failures = []
    u.settimeout(0.5)
    acked = False
    for _ in range(40):
        raw.send(group_frame("01:00:5e:01:01:01", b"joined"))
        try:
            while not acked:
                acked = u.recvfrom(2000)[0] == b"got"
        except socket.timeout:
            pass
        if acked:
            break
    if not acked:
        failures.append("no datagram to the joined group's address reached the program")
    for dst in OTHERS:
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
    gone = board.wait_text("ep0: detached\n", 30)
    stop.set()
    t.join(10)
    joined = card_gone.wait_join(board)
    board.kill()
    out = board.text()
    if msg != b"hello" or not gone:
        failures.append("greeting %r, ep0 detached: %s" % (msg, gone))
    if seen == 0:
        failures.append("no ping answered before the card came out")
    if out.find("ep0: detached\n") < out.find("opcic0: removal event\n"):
        failures.append("ep0 detached before the removal")
    if "panic" in out:
        failures.append("a panic")
    failures += card_gone.failures(joined, out)
    return failures


def streams():
    """The echoed stream and the board's own, each by sha256."""
    failures = []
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
    os.environ["ZORVEX_TWINTAIL_PCCARD"] = "0=ep:%s:tap=%s,1=ata:%s" % (
        variant, link.tap_for_board(TAP), root)
    if pull:
        os.environ["ZORVEX_TWINTAIL_PCCARD_EVENTS"] = "20000:remove:0"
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
        for seq, size in enumerate(SIZES):
            if not inet.ping(BOARD, size, seq, 0x5a5b, 10):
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
        while msg != b"listening":
            msg, _ = u.recvfrom(2000)
        failures += streams()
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
    except (OSError, socket.timeout) as e:
        failures.append("host side: %r" % e)
    board.finish(60)
    out = board.text()
    for line in ("ep0: address %s, 8KB byte-wide FIFO, 5:3 Rx:Tx split" % STATIONS[variant],
                 "interface: ep0", "aifaddr: 0", "mtu 1501: errno 22", "mtu 1500: 0",
                 "promisc on: 0", "promisc off: 0",
                 "udp hello answered: 1", "udp echoed: 20", "join: 0",
                 "group joined received: 1", "group other received: %d" % len(OTHERS),
                 "tcp echoed bytes: %d" % TOTAL, "tcp client sent: %d" % TOTAL,
                 "tcp client close: 0", "ueth: done"):
        if line + "\n" not in out:
            failures.append("missing %r" % line)
    if "panic" in out:
        failures.append("a panic")
    if shark is not None:
        shark.stop()
        failures += check_tap(pcap, STATIONS[variant])
    if failures:
        failures += board.report(4000)
    return failures


def check_tap(pcap, station):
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
    short = capture.rows(pcap, "eth.src == %s && frame.len < 60" % station, ["frame.len"], extra)
    if short:
        failures.append("capture: %d frames from the board shorter than 60 bytes" % len(short))
    bad = capture.read(pcap, "_ws.malformed && eth.src == %s" % station, extra=extra)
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
        # The capture device's node (promiscuous mode on and off), on the
        # ext2 volume at sector 2048.
        subprocess.run(["debugfs", "-w", "-f", "-", root + "?offset=%d" % (2048 * 512)],
                       input=b"cd /dev\nmknod bpf c 32 0\nsif bpf mode 020600\n", check=True,
                       capture_output=True, env=dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600"))
        failures = inner(img, root, tmp, variant, pull)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
