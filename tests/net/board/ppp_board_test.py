#!/usr/bin/env python3
"""ppp0 on com1 against a scripted peer on the host pseudo-terminal
(--serial1 pty). The host's pppd needs the host kernel's PPP driver, which
is not there, so this peer frames and checks by RFC 1662 itself (its own
FCS-16, bit by bit). /sbin/init is tests/net/board/ppp_prog.c: it sends an
LCP Configure-Request through the line and the peer acknowledges it, the
peer's own request comes back acknowledged, then ICMP echo and UDP echo
run across ppp0 with full and with compressed headers; an aborted frame
(7D 7E) is dropped silently and a frame with a bad FCS is counted once;
the kernel's built-in Deflate and LZW compressors can be chosen.
As root with /dev/net/tun, a relay from the pty into a host tun in a
namespace of this test's own lets the host's `ping` answer across too.

    ppp_board_test.py IMAGE PROGRAM MKFFS
"""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import image, ns, until  # noqa: E402

image_path, prog, mkffs = sys.argv[1:4]
HOST, BOARD = "192.0.2.1", "192.0.2.2"
failures = []


def fcs16(data):
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def frame(body, accm=0xFFFFFFFF):
    fcs = fcs16(body) ^ 0xFFFF
    raw = body + bytes([fcs & 0xFF, fcs >> 8])
    out = bytearray([0x7E])
    for b in raw:
        if b in (0x7D, 0x7E) or (b < 0x20 and accm & (1 << b)):
            out += bytes([0x7D, b ^ 0x20])
        else:
            out.append(b)
    out.append(0x7E)
    return bytes(out)


def cksum(b):
    if len(b) & 1:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ipv4(proto, payload, src=HOST, dst=BOARD, ident=1):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, 64, proto, 0,
                    bytes(map(int, src.split("."))), bytes(map(int, dst.split("."))))
    h = h[:10] + struct.pack("!H", cksum(h)) + h[12:]
    return h + payload


def icmp_echo(ident, seq, data):
    m = struct.pack("!BBHHH", 8, 0, 0, ident, seq) + data
    return m[:2] + struct.pack("!H", cksum(m)) + m[4:]


def udp(sport, dport, data, src=HOST, dst=BOARD):
    u = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    ph = bytes(map(int, src.split("."))) + bytes(map(int, dst.split("."))) + \
        struct.pack("!BBH", 0, 17, len(u))
    c = cksum(ph + u) or 0xFFFF
    return u[:6] + struct.pack("!H", c) + u[8:]


class Peer:
    """Unframes what the board sends; LCP is answered, IPv4 kept or relayed."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = bytearray()
        self.esc = False
        self.frames = []
        self.sent = []
        self.bad = 0
        self.ip = []
        self.lcp = []
        self.tun = None
        self.lock = threading.Lock()
        self.stop = False
        self.gone = False
        threading.Thread(target=self.reader, daemon=True).start()

    def send(self, body):
        self.sent.append(body)
        self.send_raw(frame(body))

    def send_raw(self, raw):
        with self.lock:
            try:
                os.write(self.fd, raw)
            except OSError as e:
                # The board has gone; what it printed says why.
                if not self.gone:
                    failures.append("the pty closed: %s" % e)
                self.gone = True

    def reader(self):
        while not self.stop:
            r, _, _ = select.select([self.fd], [], [], 0.2)
            if not r:
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return
            if os.environ.get("PPP_DEBUG") and data:
                print("pty <-", data.hex(), flush=True)
            for b in data:
                if b == 0x7E:
                    if len(self.buf) >= 4:
                        if fcs16(self.buf) == 0xF0B8:
                            self.got(bytes(self.buf[:-2]))
                        else:
                            self.bad += 1
                    self.buf = bytearray()
                    self.esc = False
                elif b == 0x7D:
                    self.esc = True
                else:
                    self.buf.append(b ^ 0x20 if self.esc else b)
                    self.esc = False

    def got(self, f):
        # Expand compressed address/control and protocol fields.
        if f[:2] != b"\xff\x03":
            f = b"\xff\x03" + f
        if f[2] & 1:
            f = f[:2] + b"\x00" + f[2:]
        self.frames.append(f)
        proto = struct.unpack("!H", f[2:4])[0]
        if proto == 0xC021:
            self.lcp.append(f[4:])
        elif proto == 0x0021:
            if self.tun is not None:
                os.write(self.tun, f[4:])
            else:
                self.ip.append(f[4:])

    def wait(self, pred, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            v = pred()
            if v:
                return v
            time.sleep(0.02)
        return None


def boot(disk):
    return hboard.Board([image_path, "--disk", disk, "--serial1", "pty", "--realtime",
                         "--quiet-end", "10"], 300)


def tun_open(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, 0x400454CA, struct.pack("16sH", name.encode(), 0x0001 | 0x1000))
    return fd


def tshark_check(peer):
    """Both directions' frames (addresses and control fields restored) in a
    capture of link type 50, PPP in HDLC-like framing, read by tshark."""
    if subprocess.run(["which", "tshark"], capture_output=True).returncode != 0:
        print("note: no tshark: the frames are not dissected")
        return
    with tempfile.NamedTemporaryFile(suffix=".pcap", delete=False) as cap:
        cap.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 50))
        for i, f in enumerate(list(peer.frames) + [b for b in peer.sent
                                                   if b[:2] == b"\xff\x03"]):
            cap.write(struct.pack("<IIII", 1000 + i, 0, len(f), len(f)) + f)
        path = cap.name
    try:
        def fields(flt, field):
            # Port 7000 is plain data here, not what tshark guesses.
            r = subprocess.run(["tshark", "-r", path, "-d", "udp.port==7000,data", "-Y", flt,
                                "-T", "fields", "-e", field],
                               capture_output=True, text=True)
            return [l for l in r.stdout.splitlines() if l.strip()]
        bad = fields("_ws.malformed", "frame.number")
        if bad:
            failures.append("tshark found malformed PPP frames: %r" % bad)
        if len(fields("lcp.opt.type == 5", "lcp.opt.magic_number")) < 2:
            failures.append("tshark saw no LCP magic numbers both ways")
        if not fields("ip.proto == 17 && udp.dstport == 5000", "udp.length"):
            failures.append("tshark saw no UDP echo from the board")
    finally:
        if os.environ.get("KEEP_PCAP"):
            subprocess.run(["cp", path, os.environ["KEEP_PCAP"]])
        os.unlink(path)


def run(disk, relay):
    board = boot(disk)
    m = until(lambda: re.search(r"^zorvex: com1 on (\S+)", board.err, re.M), 20)
    name = m.group(1) if m else None
    if name is None:
        board.kill()
        failures.append("no pty name: %r" % board.err)
        return
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
    # Now, not after a flush: the board may have written already.
    tty.setraw(fd, termios.TCSANOW)
    peer = Peer(fd)

    # The board's Configure-Request: acknowledge it, then ask our own.
    req = peer.wait(lambda: [p for p in peer.lcp if p[0] == 1], 60)
    if not req:
        failures.append("no LCP Configure-Request from the board")
    else:
        r = req[0]
        peer.send(b"\xff\x03\xc0\x21" + bytes([2]) + r[1:])
        peer.send(b"\xff\x03\xc0\x21\x01\x33\x00\x0a\x05\x06\x11\x22\x33\x44")
        if not peer.wait(lambda: [p for p in peer.lcp if p[0] == 2 and p[1] == 0x33]):
            failures.append("our Configure-Request was not acknowledged: %r" % peer.lcp)
    if not peer.wait(lambda: "ppp: ready" in board.text(), 60):
        failures.append("the board never got ready:\n" + board.text()[-1500:])

    def echo_check(what, header):
        peer.ip.clear()
        pkt = ipv4(1, icmp_echo(0x77, 1, b"ping over ppp0 " + what.encode()), ident=7)
        peer.send(header + pkt)
        rep = peer.wait(lambda: [p for p in peer.ip if p[9] == 1 and p[20] == 0], 20)
        if not rep or b"ping over ppp0 " + what.encode() not in rep[0]:
            failures.append("%s: no echo reply (%r)" % (what, peer.ip))
        peer.ip.clear()
        pkt = ipv4(17, udp(5000, 7000, b"udp " + what.encode()), ident=8)
        peer.send(header + pkt)
        rep = peer.wait(lambda: [p for p in peer.ip if p[9] == 17], 20)
        if not rep or not rep[0].endswith(b"udp " + what.encode()):
            failures.append("%s: no UDP echo (%r)" % (what, peer.ip))

    echo_check("full header", b"\xff\x03\x00\x21")
    echo_check("compressed header", b"\x21")
    # An aborted frame is dropped silently; a bad FCS is one input error.
    peer.send_raw(b"\x7e\xff\x03\x00\x21\x45\x00\x7d\x7e")
    bad = bytearray(frame(b"\xff\x03\x00\x21" + ipv4(17, udp(5000, 7000, b"bad fcs"))))
    bad[-2] ^= 0x01
    peer.send_raw(bytes(bad))
    echo_check("after errors", b"\xff\x03\x00\x21")

    if relay:
        peer.tun = tun_open("zppp0")
        subprocess.run(["ip", "link", "set", "zppp0", "up"], check=True)
        subprocess.run(["ip", "addr", "add", HOST, "peer", BOARD, "dev", "zppp0"], check=True)

        def from_tun():
            while not peer.stop:
                t = peer.tun
                if t is None:
                    return  # the relay's part is over
                r, _, _ = select.select([t], [], [], 0.2)
                if r:
                    pkt = os.read(t, 4096)
                    if pkt and pkt[0] >> 4 == 4:
                        peer.send(b"\xff\x03\x00\x21" + pkt)
        threading.Thread(target=from_tun, daemon=True).start()
        p = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "5", BOARD],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if p.returncode != 0 or " 0% packet loss" not in p.stdout:
            failures.append("host ping across ppp0:\n" + p.stdout)
        p = subprocess.run(["ping", "-c", "2", "-s", "1400", "-W", "5", BOARD],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if p.returncode != 0:
            failures.append("host ping of 1,400 bytes across ppp0:\n" + p.stdout)
        peer.tun_done = True
        peer.tun = None

    peer.send(b"\xff\x03\x00\x21" + ipv4(17, udp(5000, 7000, b"quit"), ident=9))
    try:
        board.p.wait(timeout=120)
    except subprocess.TimeoutExpired:
        board.kill()
        failures.append("the board did not halt")
    peer.stop = True
    os.close(fd)
    text = board.text()
    for want in ("ppp tmpfs: 0", "ppp mknod: 0", "ppp raw: 0", "ppp discipline: 0",
                 "ppp unit: 0", "ppp rcvframe from a program: EINVAL", "ppp mru after 127: 1500",
                 "ppp maxcid 16: EINVAL", "ppp lcp write: 14", "ppp lcp ack: 1",
                 "ppp peer request: 1", "ppp flags masked: 1", "ppp ip mode: 0",
                 "ppp deflate out: 0", "ppp deflate in: 0", "ppp lzw out: 0", "ppp lzw in: 0",
                 "ppp method without a module: EINVAL",
                 "ppp0 aifaddr: 0", "ppp0 up: 0", "ppp0 ierrors: 1", "ppp: done"):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if peer.bad:
        failures.append("%d frames from the board failed their FCS" % peer.bad)
    tshark_check(peer)
    if failures:
        failures.append("board output:\n" + text[-2500:])
        failures.append("board errors:\n" + board.err[-2500:])


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    relay = ns.try_enter_here()
    if not relay:
        print("note: no root or /dev/net/tun: the host ping through a tun is not run")
    run(disk, relay)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
