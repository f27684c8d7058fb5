"""The host's side of a PC Card Ethernet run on the booted TWINTAIL, as
the card tests share it: a TAP in the test's own namespace (the host's
10.9.6.1, the board's 10.9.6.2), the board with the card and its root
card (/sbin/init is tests/dev/usb/ueth_host_prog.c), and what the host
checks against the program: pings, echoed datagrams, the groups phase,
the two TCP streams by sha256, tshark's look at the board's short
frames, and the card pulled under a flood of pings."""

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

HOST, BOARD = "10.9.6.1", "10.9.6.2"
TOTAL = 1 << 20
GROUP = "239.1.1.1"
GROUP_MAC = "01:00:5e:01:01:01"
REMOVAL = "opcic0: removal event\n"


def addresses(n, held, own, hash_bit):
    """n multicast addresses other than the group's own: with held, of the
    joined group's bit of the chip's table; without, of a bit none of the
    interface's own groups (own) nor the joined one holds."""
    mine = hash_bit(GROUP_MAC)
    others = {hash_bit(a) for a in own + [GROUP_MAC]}
    out = []
    k = 0
    while len(out) < n:
        mac = "01:00:5e:7f:%02x:%02x" % (k >> 8, k & 0xFF)
        k += 1
        b = hash_bit(mac)
        if (held and b == mine) or (not held and b not in others):
            out.append(mac)
    return out


class Peer:
    """The TAP, tshark on it (when installed), the host's sockets and the
    booted board. cards is the sockets' set-up; events, if any, the
    socket events of the run."""

    def __init__(self, img, tmp, tap, cards, events=None):
        self.tap = tap
        link.tap_make(tap, [HOST + "/24"])
        self.pcap = os.path.join(tmp, "tap.pcap")
        self.shark = capture.Capture(tap, self.pcap) if capture.have_tshark() else None
        self.raw = link.raw_socket(tap)
        self.u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.u.bind((HOST, 7001))
        self.u.settimeout(120)
        self.lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lst.bind((HOST, 7003))
        self.lst.listen(1)
        self.lst.settimeout(60)
        opts = ["--board-opt", "pccard=" + cards]
        if events:
            opts += ["--board-opt", "pccard-events=" + events]
        self.board = hboard.Board([img, "--realtime"] + opts, 300, typed=True)
        # The root device, then the defaults for the dump device, the file
        # system and init.
        self.board.send("wd0e\n\n\n\n")

    def group_frame(self, dst, payload):
        """scapy's frame of a datagram from the host to the joined group's
        port 7004, sent to Ethernet address dst."""
        from scapy.all import IP, UDP, Ether, Raw, get_if_hwaddr
        return bytes(Ether(dst=dst, src=get_if_hwaddr(self.tap)) / IP(src=HOST, dst=GROUP, ttl=1) /
                     UDP(sport=7001, dport=7004) / Raw(payload))

    def multicast(self, others):
        """The program joined the group and said "groups": frames to the
        group's own address until it acknowledges one, then one to each of
        the others, then "last" to the board itself."""
        failures = []
        u = self.u
        u.settimeout(0.5)
        acked = False
        for _ in range(40):
            self.raw.send(self.group_frame(GROUP_MAC, b"joined"))
            try:
                while not acked:
                    acked = u.recvfrom(2000)[0] == b"got"
            except socket.timeout:
                pass
            if acked:
                break
        if not acked:
            failures.append("no datagram to the joined group's address reached the program")
        for dst in others:
            self.raw.send(self.group_frame(dst, b"other!"))
        u.settimeout(30)
        u.sendto(b"last", (BOARD, 7004))
        return failures

    def exchange(self, sizes, groups):
        """The program's greeting, pings of the sizes, twenty datagrams
        echoed, groups() once it says "groups", then the streams."""
        failures = []
        u = self.u
        try:
            msg, _ = u.recvfrom(100)
            if msg != b"hello":
                failures.append("first datagram %r" % msg)
            # The host forgets the board's address so that it asks for it itself.
            subprocess.run(["ip", "neigh", "flush", "dev", self.tap], check=True)
            for seq, size in enumerate(sizes):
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
            failures += groups()
            self.raw.close()
            failures += self.streams()
        except (OSError, socket.timeout) as e:
            failures.append("host side: %r" % e)
        return failures

    def streams(self):
        """The board's echo server, then its client: the host's sha256 of each."""
        failures = []
        msg = b""
        while msg != b"listening":
            msg, _ = self.u.recvfrom(2000)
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
        a, _ = self.lst.accept()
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

    def finish(self, failures, station, lines, texts=()):
        """The board's end after the run's failures so far: each of lines a
        whole line of its console, each of texts somewhere in it, no panic,
        and tshark's look at the board's short frames; the board's report
        with any failure."""
        failures = list(failures)
        self.board.finish(60)
        out = self.board.text()
        for t in texts:
            if t not in out:
                failures.append("missing %r" % t)
        for line in lines:
            if line + "\n" not in out:
                failures.append("missing %r" % line)
        if "panic" in out:
            failures.append("a panic")
        if self.shark is not None:
            self.shark.stop()
            failures += check_tap(self.pcap, station)
        if failures:
            failures += self.board.report(4000)
        return failures

    def eject(self, detached):
        """Pings of 1000 bytes every few milliseconds from the program's
        first greeting on, the card pulled meanwhile: the removal, then
        each of the detached lines in their order, and no panic."""
        failures = []
        board = self.board
        msg, _ = self.u.recvfrom(100)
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
        seen = answered[0] if board.wait_text(REMOVAL, 120) else 0
        gone = board.wait_text(detached[-1], 30)
        stop.set()
        t.join(10)
        joined = card_gone.wait_join(board)
        board.kill()
        out = board.text()
        if msg != b"hello" or not gone:
            failures.append("greeting %r, %s: %s" % (msg, detached[-1].strip(), gone))
        if seen == 0:
            failures.append("no ping answered before the card came out")
        # Each line's first appearance after the one before's.
        at = 0
        for line in [REMOVAL] + list(detached):
            i = out.find(line)
            if i < at:
                failures.append("%r missing or out of order" % line)
                break
            at = i + len(line)
        if "panic" in out:
            failures.append("a panic")
        failures += card_gone.failures(joined, out)
        if self.shark is not None:
            self.shark.stop()
        return failures + (board.report(4000) if failures else [])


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


def main(inner):
    """IMAGE PROGRAM MKROOTIMG CARD [eject]: the root card made with its
    capture device's node, then inner(img, root, tmp, card, pull)'s
    failures printed; the exit status 1 with any."""
    img, prog, mkroot, card = sys.argv[1:5]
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
        failures = inner(img, root, tmp, card, pull)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)
