#!/usr/bin/env python3
"""IPv4 against the host's own stack: the board boots with its Ethernet
port on a TAP in a network namespace of this test's own (root only; skips
otherwise), /sbin/init is tests/netinet/inet_tap_prog.c. The host answers
the board's pings and UDP echoes, sends it datagrams (small and
fragmented), pings it with 1 to 4,000 bytes, finds its link address
resolved, survives 600 mutated frames, and tshark (when present) finds
every IPv4, ICMP and UDP checksum of the board's packets good. Everything stays in the namespace.

    inet_tap_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TAP, HOST, BOARD = "ztap0", "10.77.0.1", "10.77.0.2"
MAC = "02:5a:56:00:00:01"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.enter_here()
# No IPv6 chatter from the host's side: the board has no IPv6.
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

failures = []


def cksum(b):
    if len(b) & 1:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def echo_service(stop):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("0.0.0.0", 7777))
    u.settimeout(0.2)
    while not stop.is_set():
        try:
            data, peer = u.recvfrom(65535)
        except socket.timeout:
            continue
        u.sendto(data, peer)
    u.close()


def fuzz_frames(count, seed):
    """Mutated IPv4 (options, fragments), ICMP, UDP and ARP frames for the
    board, sent raw on the TAP."""
    import random
    rnd = random.Random(seed)
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    ps.bind((TAP, 0))
    link = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True).stdout
    ours = bytes.fromhex(link.split("link/ether ")[1].split()[0].replace(":", ""))
    board = bytes.fromhex(MAC.replace(":", ""))
    src, dst = socket.inet_aton(HOST), socket.inet_aton(BOARD)
    for i in range(count):
        kind = i % 4
        if kind == 3:
            # From an address of its own, so that the host's entry stays
            # as it is; the header fields are mutated.
            op = rnd.randrange(5)
            body = bytearray(struct.pack("!HHBBH", 1, 0x800, 6, 4, op) + ours +
                             socket.inet_aton("10.77.0.9") + bytes(6) + dst)
            body[rnd.randrange(8)] ^= 1 << rnd.randrange(8)
            frame = b"\xff" * 6 + ours + b"\x08\x06" + bytes(body)
        else:
            opts = bytearray()
            if kind == 0:
                for _ in range(rnd.randrange(10)):
                    opts += bytes([rnd.choice((0, 1, 7, 68, 130, 131, 137, 148)),
                                   rnd.randrange(12), rnd.randrange(40), rnd.randrange(256)])
            hl = 20 + len(opts)
            proto = (1, 17, 1, 0)[kind] if kind != 0 else rnd.choice((1, 17, 4, 253))
            payload = bytearray(rnd.randrange(256) for _ in range(rnd.randrange(8, 80)))
            if proto == 1:
                payload[0] = rnd.randrange(42)
            off = rnd.randrange(1 << 16) & 0x3fff if kind == 2 else 0
            tot = hl + len(payload)
            hdr = bytearray(struct.pack("!BBHHHBBH4s4s", 0x40 | (hl // 4), 0, tot,
                                        rnd.randrange(1 << 16), off, 64, proto, 0, src, dst))
            pkt = hdr + opts
            struct.pack_into("!H", pkt, 10, cksum(bytes(pkt)))
            pkt = bytearray(pkt + payload)
            for _ in range(rnd.randrange(3)):
                pkt[rnd.randrange(len(pkt))] ^= 1 << rnd.randrange(8)
            frame = board + ours + b"\x08\x00" + bytes(pkt)
        ps.send(frame)
        if i % 50 == 49:
            time.sleep(0.02)
    ps.close()


def host_ping(n, seq):
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.settimeout(2)
    payload = bytes((i * 5 + seq) & 0xff for i in range(n))
    hdr = struct.pack("!BBHHH", 8, 0, 0, 0x4242, seq)
    c = cksum(hdr + payload)
    s.sendto(struct.pack("!BBHHH", 8, 0, c, 0x4242, seq) + payload, (BOARD, 0))
    deadline = time.time() + 3
    while time.time() < deadline:
        try:
            pkt, _ = s.recvfrom(70000)
        except socket.timeout:
            break
        ihl = (pkt[0] & 15) * 4
        icmp = pkt[ihl:]
        if icmp[0] == 0 and icmp[4:8] == struct.pack("!HH", 0x4242, seq):
            s.close()
            return len(icmp) - 8 if cksum(icmp) == 0 and icmp[8:] == payload else -2
    s.close()
    return -1


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "60"], 300)
    wait_for = board.wait_for

    cap = None
    stop = threading.Event()
    try:
        link.tap_adopt(TAP, [HOST + "/24"])
        pcap = os.path.join(tmp, "tap.pcap")
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        threading.Thread(target=echo_service, args=(stop,), daemon=True).start()
        if not wait_for("tap: ready", 60):
            raise RuntimeError("the board never got ready")
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(2)
        u.sendto(b"go", (BOARD, 7000))
        if not wait_for("tap: serving", 60):
            raise RuntimeError("the board's own cases did not finish")
        for n in (5, 1472, 4000):
            data = bytes((i * 3 + n) & 0xff for i in range(n))
            u.sendto(data, (BOARD, 7000))
            try:
                back, _ = u.recvfrom(65535)
            except socket.timeout:
                back = b""
            if back != data:
                failures.append("udp %d to the board: %d bytes back" % (n, len(back)))
        for seq, n in enumerate((1, 56, 1472, 4000)):
            got = host_ping(n, seq)
            if got != n:
                failures.append("host ping %d: %d" % (n, got))
        # A bounded fuzz of the board's input, then it must still answer.
        fuzz_frames(600, 53)
        time.sleep(0.5)
        if host_ping(56, 9) != 56:
            failures.append("no echo after the fuzz")
        neigh = subprocess.run(["ip", "neigh", "show", BOARD, "dev", TAP],
                               capture_output=True, text=True).stdout
        if MAC not in neigh:
            failures.append("the board's address was not resolved: %r" % neigh)
        u.sendto(b"quit", (BOARD, 7000))
        if not wait_for("tap: done", 20):
            failures.append("the board did not finish")
        u.close()
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        stop.set()
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    for want in ("tap aifaddr: 0", "tap bind: 0", "tap go: 0", "board ping 1: 1",
                 "board ping 1472: 1472", "board ping 4000: 4000", "board udp 5: 5",
                 "board udp 4000: 4000", "board echoed: 3"):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap):
        bad = capture.read(pcap, 'ip.src == %s && (ip.checksum.status == "Bad" || '
                           'icmp.checksum.status == "Bad" || udp.checksum.status == "Bad")' % BOARD)
        if bad:
            failures.append("bad checksums on the wire:\n" + bad)
        frags = capture.read(pcap, "ip.flags.mf == 1 && ip.src == " + BOARD)
        if not frags:
            failures.append("no fragment from the board was seen")
    if failures:
        failures.extend(board.report(6000))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
