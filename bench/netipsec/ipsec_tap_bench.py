#!/usr/bin/env python3
"""UDP with 1,400-byte payloads between the booted board (the wd0e image
with IPsec linked in, its /sbin/init bench/netipsec/ipsec_tap_bench_prog.c)
and the host over mvgbe0's TAP, in a network namespace of this script's
own: in the clear, under ESP transport AES-CBC with HMAC-SHA1-96 and
under ESP AES-GCM, same run. Outbound, the ARM sender's COUNT datagrams
are counted by the host on the TAP (a packet socket), timed from the
first frame to the last; scapy, keyed as the board is, decrypts a sample
and finds the board's payloads. Inbound, the host replays datagrams it
built (and scapy encrypted) before the timed part, keeping at most
WINDOW unacknowledged, to the ARM sink, timed from the first frame sent
to the sink's last answer. MB/s of payload; each protected row against
the clear one; one run unless RUNS is given (the medians then). Needs
root and scapy.

    ipsec_tap_bench.py IMAGE PROGRAM MKFFS [RUNS]
"""

import multiprocessing
import os
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, line, medians, skipped  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import image, link  # noqa: E402

NAME = "bench_netipsec_tap"
SO_TIMESTAMPNS = 35
TAP, HOST, BOARD = "zbips0", "10.77.0.1", "10.77.0.2"
BOARD_MAC = "02:5a:56:00:00:01"  # mvgbe0's, as the board's console names it
# What the board sends of each kind (ipsec_tap_bench_prog.c's COUNT), and
# what the host replays: the clear path is fast enough to need more for a
# phase of MIN_PHASE.
COUNT, PAYLOAD, ACK_EVERY, WINDOW = 128000, 1400, 8, 32
REPLAYED = [160000, 48000, 24000]
CLEAR_FRAMES = 256  # the clear replay cycles through these
ENDS = 8  # "end!" datagrams after the last, one more each quiet second
KINDS = ["clear", "ESP AES-CBC+HMAC-SHA1-96", "ESP AES-GCM"]

sys.path.append("/usr/lib/python3/dist-packages")
try:
    from scapy.layers.inet import IP, UDP
    from scapy.layers.l2 import Ether
    from scapy.layers.ipsec import ESP, SecurityAssociation
    from scapy.packet import Raw
except ImportError:
    skipped(NAME, "needs scapy")
    sys.exit(0)


def bench_key(kind, out, n):
    """As ipsec_tap_bench_prog.c keys kind."""
    return bytes((0x30 + 16 * kind + 8 * out + 5 * j) & 0xff for j in range(n))


def sa(kind, out):
    spi = (0x2100 if out else 0x1100) + kind
    if kind == 1:
        return SecurityAssociation(ESP, spi=spi, crypt_algo="AES-CBC",
                                   crypt_key=bench_key(kind, out, 16),
                                   auth_algo="HMAC-SHA1-96", auth_key=bench_key(kind, out, 20))
    return SecurityAssociation(ESP, spi=spi, crypt_algo="AES-GCM",
                               crypt_key=bench_key(kind, out, 20))


def board_payload(i):
    d = bytearray((k * 7 + 3) & 0xff for k in range(PAYLOAD))
    d[0], d[1] = i & 0xff, (i >> 8) & 0xff
    return bytes(d)


def recv(pk):
    """The next frame and when the host's kernel got it (wall seconds),
    whenever this reads it."""
    f, anc, _, _ = pk.recvmsg(4096, 64)
    for level, kind, data in anc:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = struct.unpack("qq", data[:16])
            return f, sec + nsec / 1e9
    return f, time.time()


def outbound(board, pk, kind):
    """(seconds from the first of the board's frames to its last, frames)
    of kind's outbound phase as the packet socket saw them; the ESP ones
    sampled and decrypted."""
    if not board.wait_for("out-%d-start" % kind, 120):
        raise RuntimeError("the board never started sending (kind %d)" % kind)
    first = last = None
    frames, sample = 0, []
    pk.settimeout(0.5)
    while True:
        try:
            f, now = recv(pk)
        except socket.timeout:
            if board.seen("out-%d-done" % kind) is not None:
                break
            if time.monotonic() - board.seen("out-%d-start" % kind) > 120:
                raise RuntimeError("the board's frames stopped (kind %d)" % kind)
            continue
        if len(f) < 34 or f[12:14] != b"\x08\x00" or f[26:30] != socket.inet_aton(BOARD):
            continue
        proto = f[23]
        if kind == 0 and not (proto == 17 and f[36:38] == (9000).to_bytes(2, "big") and
                              len(f) >= 42 + PAYLOAD):
            continue
        if kind > 0 and (proto != 50 or len(f) < 14 + 20 + PAYLOAD):
            continue
        first = first or now
        last = now

        frames += 1
        if kind > 0 and len(sample) < 4:
            sample.append(f)
    for f in sample:
        inner = IP(bytes(sa(kind, 1).decrypt(Ether(f)[IP])))
        data = bytes(inner[UDP].payload) if UDP in inner else b""
        if len(data) != PAYLOAD or data[2:] != board_payload(0)[2:]:
            raise RuntimeError("scapy did not find the board's payload (kind %d)" % kind)
    if frames < COUNT // 2 or first is None or last == first:
        raise RuntimeError("%d of %d datagrams seen (kind %d)" % (frames, COUNT, kind))
    return last - first, frames


def encrypted(job):
    """The frames start..stop-1 of kind's replay, each under its own
    sequence number (the SA's own count would start at 1 for frame 0)."""
    kind, board_mac, host_mac, start, stop, n = job
    eth = Ether(src=host_mac, dst=board_mac)
    to = sa(kind, 0)
    out = []
    for i in range(start, stop):
        data = board_payload(i) if i < n else b"end!"
        p = IP(bytes(IP(src=HOST, dst=BOARD) / UDP(sport=6000 + kind, dport=7100 + kind, chksum=0) /
                     Raw(data)))
        out.append(bytes(eth / to.encrypt(p, seq_num=i + 1)))
    return out


def replayed(kind, board_mac, host_mac):
    """(the frames toward the board's sink, how many of them to send):
    REPLAYED[kind] ones then ENDS "end!" ones, built (and encrypted by
    scapy, in a few processes) before the timed part. The clear replay
    cycles through CLEAR_FRAMES, which differ only in the payload's first
    two bytes: one is built and copied, its UDP checksum left out."""
    n = CLEAR_FRAMES if kind == 0 else REPLAYED[kind]
    if kind:
        step = 2000
        jobs = [(kind, board_mac, host_mac, a, min(a + step, n + ENDS), n)
                for a in range(0, n + ENDS, step)]
        with multiprocessing.get_context("fork").Pool(min(6, os.cpu_count() or 1)) as pool:
            return [f for part in pool.map(encrypted, jobs) for f in part], REPLAYED[kind]
    eth = Ether(src=host_mac, dst=board_mac)
    out = []
    for i in range(n + ENDS):
        if 0 < i < n:
            f = bytearray(out[0])
            f[42], f[43] = i & 0xff, (i >> 8) & 0xff
            out.append(bytes(f))
            continue
        data = board_payload(i) if i < n else b"end!"
        p = IP(src=HOST, dst=BOARD) / UDP(sport=6000 + kind, dport=7100 + kind, chksum=0) / Raw(data)
        out.append(bytes(eth / IP(bytes(p))))
    return out, REPLAYED[kind]


def inbound(board, pk, kind, replay):
    """(seconds from the first frame sent to the sink's last answer,
    datagrams the sink got)."""
    frames, n = replay
    distinct = len(frames) - ENDS
    if not board.wait_for("in-%d-ready" % kind, 60):
        raise RuntimeError("the sink never got ready (kind %d)" % kind)
    pk.settimeout(1)
    acks, sent, stalls = 0, 0, 0
    t0 = time.time()
    done = None
    ends = distinct
    while done is None:
        while sent < n and sent < acks * ACK_EVERY + WINDOW:
            pk.send(frames[sent % distinct])
            sent += 1
        if sent == n and ends == distinct:
            pk.send(frames[ends])
            ends += 1
        try:
            f, now = recv(pk)
        except socket.timeout:
            stalls += 1
            if sent == n and ends < len(frames):
                pk.send(frames[ends])
                ends += 1
            if stalls > 20:
                raise RuntimeError("the sink stopped answering (kind %d, %d sent, %d answers)" %
                                   (kind, sent, acks - stalls))
            acks += 1  # one lost: let the window move on
            continue
        if len(f) < 34 or f[12:14] != b"\x08\x00" or f[26:30] != socket.inet_aton(BOARD):
            continue
        if kind == 0 and f[23] == 17 and f[34:36] == (7100).to_bytes(2, "big"):
            answer = f[42:34 + int.from_bytes(f[38:40], "big")]  # past the frame's padding
        elif kind > 0 and f[23] == 50:
            # An acknowledgement's ESP is under 100 bytes, the last
            # answer's over; only that one is decrypted.
            if len(f) - 14 < 100:
                acks += 1
                continue
            inner = IP(bytes(sa(kind, 1).decrypt(Ether(f)[IP])))
            answer = bytes(inner[UDP].payload) if UDP in inner else b""
        else:
            continue
        if answer == b"ack!":
            acks += 1
        elif answer[:4] == b"done" and len(answer) == 64:
            done = now
    if not board.wait_for("in-%d-done" % kind, 30):
        raise RuntimeError("the sink did not finish (kind %d)" % kind)
    got = got_before(board, kind)
    if got < n // 2:
        raise RuntimeError("the sink got %d of %d (kind %d)" % (got, n, kind))
    return done - t0, got


def one(img, disk, frames):
    board = hboard.Board([img, "--disk", disk, "--tap", TAP, "--realtime", "--quiet-end", "60"],
                         600)
    try:
        # The host's stack keeps quiet about what it does not take.
        absorb = [socket.socket(socket.AF_INET, socket.SOCK_RAW, 50)]
        for port in (9000, 9001, 9002, 6000):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind((HOST, port))
            absorb.append(u)
        pk = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        pk.bind((TAP, 0))
        pk.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        pk.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        if not board.wait_for("bench: ready", 120):
            raise RuntimeError("the board never got ready")
        if not (board.value("mvgbe0") or "").endswith(BOARD_MAC):
            raise RuntimeError("mvgbe0 is not at %s: %s" % (BOARD_MAC, board.value("mvgbe0")))
        go = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        go.sendto(b"go", (BOARD, 7100))
        row, secs = [], []
        for kind in range(3):
            out_s, out_n = outbound(board, pk, kind)
            in_s, in_n = inbound(board, pk, kind, frames[kind])
            row += [out_n * PAYLOAD / 1e6 / out_s, in_n * PAYLOAD / 1e6 / in_s]
            secs += [out_s, in_s]
            if os.environ.get("BENCH_DEBUG"):
                sys.stderr.write("kind %d: out %d in %.4f s, in %d in %.4f s\n" %
                                 (kind, out_n, out_s, in_n, in_s))
        if not board.wait_for("bench: done", 30):
            raise RuntimeError("the board did not finish")
        return row + secs
    except (RuntimeError, OSError) as e:
        print("%s: %s" % (NAME, e), file=sys.stderr)
        print("\n".join(board.report(3000)), file=sys.stderr)
        return None
    finally:
        board.finish(30)


def got_before(board, kind):
    """The sink's count on the "got: " line before "in-KIND-done"."""
    lines = board.lines()
    for line in reversed(lines[:lines.index("in-%d-done" % kind)]):
        if line.startswith("got: "):
            return int(line[5:])
    return 0


def main():
    img, prog, mkffs = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    host_namespace(NAME)
    rows = []
    # Every run's board keys alike and starts its windows afresh, so the
    # frames serve every run; the board's MAC is fixed, the TAP's is set.
    host_mac = "02:00:00:00:77:01"
    frames = [replayed(kind, BOARD_MAC, host_mac) for kind in range(3)]
    link.tap_make(TAP, [HOST + "/24"])
    link.sh("ip", "link", "set", TAP, "address", host_mac)
    with tempfile.TemporaryDirectory() as tmp:
        disk = image.ffs_disk(tmp, mkffs, prog)
        for i in range(runs):
            row = one(img, disk, frames)
            if row is None:
                print("%s: run %d of %d failed" % (NAME, i + 1, runs))
                sys.exit(1)
            rows.append(row)
    r = medians(rows)
    for kind in (1, 2):
        for col, what in ((0, "ARM sender -> host"), (1, "host replay -> ARM sink")):
            line("netipsec_tap %s transport, UDP 1400-byte payloads, %s over the TAP" %
                 (KINDS[kind], what), r[2 * kind + col], "the same in the clear", r[col], "MB/s",
                 phases=[("ours", r[6 + 2 * kind + col]), ("the same in the clear", r[6 + col])])


main()
