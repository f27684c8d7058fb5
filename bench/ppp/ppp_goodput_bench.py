#!/usr/bin/env python3
"""UDP goodput across ppp0 on com1 at 115,200 baud, as a share of the
line's 11,520 characters a second: the board boots with com1 on a host
pseudo-terminal (tests/net/board/ppp_prog.c as /sbin/init, which echoes
UDP on port 7000); this script is the peer (RFC 1662 framing of its own),
keeps a few 1,000-byte datagrams in flight and times the echoes. Payload
bytes are chosen to need no escapes.

    ppp_goodput_bench.py IMAGE PROGRAM MKFFS
"""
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import ffs_root_disk, line  # noqa: E402

image, prog, mkffs = sys.argv[1:4]
HOST, BOARD = "192.0.2.1", "192.0.2.2"
COUNT, SIZE = 40, 1000
WINDOW = int(os.environ.get("PPP_WINDOW", "3"))


def fcs16(data):
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def frame(body):
    f = body + struct.pack("<H", fcs16(body) ^ 0xFFFF)
    out = bytearray(b"\x7e")
    for b in f:
        if b < 0x20 or b in (0x7D, 0x7E):
            out += bytes([0x7D, b ^ 0x20])
        else:
            out.append(b)
    return bytes(out + b"\x7e")


def write_all(fd, data):
    # The pseudo-terminal takes what fits; the rest waits its turn.
    while data:
        n = os.write(fd, data)
        data = data[n:]


def cksum(b):
    if len(b) & 1:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def udp_ip(data, ident):
    u = struct.pack("!HHHH", 5000, 7000, 8 + len(data), 0) + data
    h = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(u), ident, 0, 64, 17, 0,
                              bytes(map(int, HOST.split("."))), bytes(map(int, BOARD.split(".")))))
    struct.pack_into("!H", h, 10, cksum(bytes(h)))
    return b"\xff\x03\x00\x21" + bytes(h) + u


with tempfile.TemporaryDirectory() as tmp:
    disk = ffs_root_disk(tmp, mkffs, prog)
    board = subprocess.Popen([image, "--disk", disk, "--serial1", "pty", "--realtime",
                              "--quiet-end", "120"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = [], []
    threading.Thread(target=lambda: [out.append(l.decode(errors="replace")) for l in board.stdout],
                     daemon=True).start()
    threading.Thread(target=lambda: [err.append(l.decode(errors="replace")) for l in board.stderr],
                     daemon=True).start()
    name = None
    end = time.time() + 30
    while time.time() < end and name is None:
        for l in err:
            m = re.match(r"zorvex: com1 on (\S+)", l)
            if m:
                name = m.group(1)
        time.sleep(0.01)
    if name is None:
        board.kill()
        sys.exit("no pty from the board")
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
    # Now, not after a flush: the board may have written already.
    tty.setraw(fd, termios.TCSANOW)
    frames = []
    buf, esc = bytearray(), False

    def reader():
        global buf, esc
        while True:
            # The descriptor is closed under it once the run is over.
            try:
                r, _, _ = select.select([fd], [], [], 0.2)
                if not r:
                    continue
                data = os.read(fd, 4096)
            except (OSError, ValueError):
                return
            for b in data:
                if b == 0x7E:
                    if len(buf) >= 4 and fcs16(buf) == 0xF0B8:
                        f = bytes(buf[:-2])
                        # Address, control and protocol may come compressed.
                        if f[:2] != b"\xff\x03":
                            f = b"\xff\x03" + f
                        if f[2] & 1:
                            f = f[:2] + b"\x00" + f[2:]
                        frames.append((time.time(), f))
                    buf, esc = bytearray(), False
                elif b == 0x7D:
                    esc = True
                else:
                    buf.append(b ^ 0x20 if esc else b)
                    esc = False

    threading.Thread(target=reader, daemon=True).start()

    def wait(pred, limit):
        end = time.time() + limit
        while time.time() < end:
            v = pred()
            if v:
                return v
            time.sleep(0.005)
        return None

    def lcp():
        return [f for _, f in frames if f[:4] == b"\xff\x03\xc0\x21"]

    req = wait(lambda: [p for p in lcp() if p[4] == 1], 60)
    if not req:
        board.kill()
        sys.exit("no LCP request from the board")
    write_all(fd, frame(b"\xff\x03\xc0\x21" + bytes([2]) + req[0][5:]))
    write_all(fd, frame(b"\xff\x03\xc0\x21\x01\x33\x00\x0a\x05\x06\x11\x22\x33\x44"))
    if not wait(lambda: any("ppp: ready" in l for l in out), 60):
        board.kill()
        sys.exit("the board never got ready")
    payload = bytes(0x30 + (i % 0x40) for i in range(SIZE))

    def echoes():
        return [t for t, f in frames if f[2:4] == b"\x00\x21" and f[4 + 9] == 17]

    start = len(echoes())
    t0 = time.time()
    sent = lost = 0
    last_progress, seen = time.time(), 0
    while sent < COUNT:
        got = len(echoes()) - start
        if got != seen:
            seen, last_progress = got, time.time()
        elif time.time() - last_progress > 1.0 and sent - got - lost > 0:
            # A datagram that did not come back in a second is counted lost.
            lost = sent - got
            last_progress = time.time()
        if sent - got - lost < WINDOW:
            try:
                write_all(fd, frame(udp_ip(payload, 100 + sent)))
            except OSError:
                sys.exit("the board went away:\n" + "".join(out)[-1500:] + "".join(err)[-500:])
            sent += 1
        else:
            time.sleep(0.002)
    wait(lambda: len(echoes()) - start >= COUNT - lost or
         time.time() - last_progress > 2.0, 120)
    got = len(echoes()) - start
    t1 = echoes()[-1] if got else time.time()
    write_all(fd, frame(udp_ip(b"quit", 99)))
    try:
        board.wait(timeout=60)
    except subprocess.TimeoutExpired:
        board.kill()
    os.close(fd)
    if got == 0:
        sys.exit("no echo came back")
    goodput = got * SIZE / (t1 - t0)
    sys.stderr.write("ppp: %d of %d datagrams of %d bytes back, %d in flight\n" %
                     (got, COUNT, SIZE, WINDOW))
    line("ppp0 UDP payload each way over COM1", goodput, "the 115200 baud line", 11520,
         "bytes/s", unlike="the line's raw characters, without framing and headers",
         phases=[("ours", t1 - t0)])
