#!/usr/bin/env python3
"""PPP over Ethernet on the booted board against a scripted access
concentrator: the board boots with mvgbe0 on a TAP in a network namespace
of this test's own (root only; skips otherwise), /sbin/init is
tests/net/board/pppoe_prog.c. The host's kernel here has no PPP driver, so
this test is the concentrator: discovery (PADO with an AC cookie the board
must echo, PADS), LCP with our own magic number and a PAP demand, PAP
checked against a secret made for this run and handed to the board on its
console, IPCP, an LCP Protocol-Reject for IPv6CP, echo replies to the
board's keepalives, and a relay from the session into a host tun
(10.84.0.1 <-> 10.84.0.2) so host `ping` and UDP answer across pppoe0.
Checked on the way: the frames' PPPoE and PPP fields (our own parser, and
tshark finds nothing malformed), a PADO naming no unit and a second PADO
during PADR logged, a session frame with session id 0 dropped, protocol
0x002b rejected with its number first, the secret nowhere on the console,
and LCP's Terminate-Request then PADT when pppoe0 goes down; 300 mutated
discovery frames leave the session working.

    pppoe_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import fcntl
import os
import secrets
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TAP, TUN = "ztap0", "ztun0"
IN_HOST, IN_BOARD = "10.84.0.1", "10.84.0.2"
BOARD_MAC = bytes.fromhex("025a56000001")
AC_MAC = bytes.fromhex("02aa00000001")
SESSION = 0x1234
OUR_MAGIC = 0x11223344

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
ns.enter_here()

failures = []
SECRET = "pw-" + secrets.token_hex(8)


def tags_of(payload):
    out = []
    i = 0
    while i + 4 <= len(payload):
        t, n = struct.unpack("!HH", payload[i:i + 4])
        out.append((t, payload[i + 4:i + 4 + n]))
        i += 4 + n
    return out


def tag(t, v):
    return struct.pack("!HH", t, len(v)) + v


class Concentrator:
    def __init__(self):
        self.ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        self.ps.bind((TAP, 0))
        self.tun = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.tun, 0x400454ca, struct.pack("16sH", TUN.encode(), 0x0001 | 0x1000))
        subprocess.run(["ip", "addr", "add", IN_HOST, "peer", IN_BOARD, "dev", TUN], check=True)
        subprocess.run(["ip", "link", "set", TUN, "up", "mtu", "1492"], check=True)
        self.stop = threading.Event()
        self.events = []        # what the board sent, in order
        self.hunique = None
        self.cookie = secrets.token_bytes(8)
        self.lcp_id = 0
        self.lcp_opened = False
        self.pap_name = None
        self.pap_ok = False
        self.ipcp_acked = False
        self.seen_padr = 0
        self.other = []
        self.protorej = []
        self.echo_ids = set()
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def send_disc(self, code, payload, session=0):
        hdr = struct.pack("!BBHH", 0x11, code, session, len(payload))
        self.ps.send(BOARD_MAC + AC_MAC + b"\x88\x63" + hdr + payload)

    def send_ppp(self, proto, body, session=SESSION):
        ppp = struct.pack("!H", proto) + body
        hdr = struct.pack("!BBHH", 0x11, 0, session, len(ppp))
        self.ps.send(BOARD_MAC + AC_MAC + b"\x88\x64" + hdr + ppp)

    def cp(self, proto, code, ident, data, session=SESSION):
        self.send_ppp(proto, struct.pack("!BBH", code, ident, 4 + len(data)) + data, session)

    def on_disc(self, code, payload):
        tags = tags_of(payload)
        names = [t for t, _ in tags]
        hu = [v for t, v in tags if t == 0x0103]
        if self.hunique is not None and hu and hu[0] != self.hunique:
            # A second unit: offered, but its request is never answered.
            self.other.append(("PADI" if code == 0x09 else "PADR" if code == 0x19 else hex(code),
                               tags))
            if code == 0x09:
                self.send_disc(0x07, tag(0x0101, b"") + tag(0x0103, hu[0]))
            return
        if code == 0x09:
            self.events.append(("PADI", names, tags))
            if hu:
                self.hunique = hu[0]
                # A PADO naming no unit first, then the real one.
                self.send_disc(0x07, tag(0x0101, b"") + tag(0x0102, b"zorvex-ac") +
                               tag(0x0103, bytes(x ^ 0xff for x in hu[0])))
                self.send_disc(0x07, tag(0x0101, b"") + tag(0x0102, b"zorvex-ac") +
                               tag(0x0103, hu[0]) + tag(0x0104, self.cookie))
        elif code == 0x19:
            self.seen_padr += 1
            self.events.append(("PADR", names, tags))
            if self.seen_padr == 1:
                # A second offer while the request is out: logged, ignored.
                self.send_disc(0x07, tag(0x0101, b"") + tag(0x0103, self.hunique) +
                               tag(0x0104, self.cookie))
            self.send_disc(0x65, tag(0x0101, b"") + tag(0x0103, self.hunique), SESSION)
            time.sleep(0.05)
            self.lcp_id += 1
            opts = struct.pack("!BBI", 5, 6, OUR_MAGIC) + struct.pack("!BBH", 3, 4, 0xc023)
            self.cp(0xc021, 1, self.lcp_id, opts)
        elif code == 0xa7:
            self.events.append(("PADT", names, tags))

    def on_ppp(self, session, ppp):
        proto = struct.unpack("!H", ppp[:2])[0]
        body = ppp[2:]
        if proto in (0xc021, 0x8021, 0x8057, 0xc023):
            code, ident, n = struct.unpack("!BBH", body[:4])
            data = body[4:n]
            self.events.append((hex(proto), code, ident, data))
        if proto == 0xc021:
            if code == 1:
                self.cp(0xc021, 2, ident, data)
            elif code == 2 and ident == self.lcp_id:
                self.lcp_opened = True
            elif code == 5:
                self.cp(0xc021, 6, ident, b"")
            elif code == 8:
                self.protorej.append(data)
            elif code == 9:
                self.echo_ids.add(ident)
                self.cp(0xc021, 10, ident, struct.pack("!I", OUR_MAGIC) + data[4:])
        elif proto == 0xc023 and code == 1:
            nl = data[0]
            name = data[1:1 + nl]
            pl = data[1 + nl]
            pw = data[2 + nl:2 + nl + pl]
            self.pap_name = name
            self.pap_ok = pw == SECRET.encode()
            msg = b"ok" if self.pap_ok else b"no"
            self.cp(0xc023, 2 if self.pap_ok else 3, ident, bytes([len(msg)]) + msg)
        elif proto == 0x8021:
            if code == 1:
                self.cp(0x8021, 2, ident, data)
                self.ipcp_acked = True
                self.cp(0x8021, 1, 1, struct.pack("!BB4s", 3, 6, socket.inet_aton(IN_HOST)))
        elif proto == 0x8057 and code == 1:
            # No IPv6 here: the protocol is rejected.
            self.lcp_id += 1
            self.cp(0xc021, 8, self.lcp_id, b"\x80\x57" + body[:n])
        elif proto == 0x0021:
            os.write(self.tun, body)

    def run(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.ps, self.tun], [], [], 0.2)
            if self.ps in r:
                try:
                    f = self.ps.recv(70000)
                except OSError:
                    return  # the board is gone and the TAP with it
                if len(f) < 20 or f[6:12] != BOARD_MAC:
                    pass
                elif f[12:14] == b"\x88\x63":
                    if f[0:6] not in (b"\xff" * 6, AC_MAC):
                        self.events.append(("bad destination", f[0:6].hex()))
                    _, code, sess, n = struct.unpack("!BBHH", f[14:20])
                    self.on_disc(code, f[20:20 + n])
                elif f[12:14] == b"\x88\x64":
                    _, code, sess, n = struct.unpack("!BBHH", f[14:20])
                    if f[0:6] != AC_MAC or code != 0 or sess != SESSION:
                        self.events.append(("bad session frame", f[:20].hex()))
                    self.on_ppp(sess, f[20:20 + n])
            if self.tun in r:
                p = os.read(self.tun, 70000)
                if p and p[0] >> 4 == 4:
                    self.send_ppp(0x0021, p)


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "120"], 400, typed=True)
    wait_for = board.wait_for

    cap = None
    ac = None
    udp_sent = [0]
    pcap = os.path.join(tmp, "tap.pcap")
    try:
        link.tap_adopt(TAP)
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        ac = Concentrator()
        if not wait_for("pppoe: secret?", 60):
            raise RuntimeError("the board never asked for its secret")
        board.p.stdin.write((SECRET + "\n").encode())
        board.p.stdin.flush()
        board.p.stdin.close()
        if not wait_for("pppoe: ready", 60):
            raise RuntimeError("the board never got ready")
        # Protocol 0x002b while LCP is open: rejected with its number first.
        ac.send_ppp(0x002b, b"\x01\x02\x03\x04\x05")
        # A session frame of session 0 is dropped: no echo reply with id 0x77.
        ac.cp(0xc021, 9, 0x77, struct.pack("!I", OUR_MAGIC), session=0)
        time.sleep(0.5)
        for size in (56, 1400):
            r = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", "-s", str(size), IN_BOARD],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("host ping -s %d across pppoe0 failed:\n%s" % (size, r.stdout))
        # A bounded fuzz of discovery frames: odd codes, tag lists cut short
        # or too long, our Host-Uniq among them, never our session's PADT.
        import random
        rnd = random.Random(130)
        for i in range(300):
            body = b""
            for _ in range(rnd.randrange(0, 5)):
                t = rnd.choice((0x0101, 0x0102, 0x0103, 0x0104, 0x0110, 0x0120, 0x0201, 0x0203,
                                0x7777))
                v = ac.hunique if t == 0x0103 and rnd.random() < 0.5 else \
                    bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 12)))
                body += struct.pack("!HH", t, len(v) + rnd.choice((0, 0, 0, 3))) + v
            code = rnd.choice((0x07, 0x65, 0xa7, 0x09, 0x19, 0x55))
            sess = rnd.randrange(1, 0x1000) if code == 0xa7 else rnd.randrange(0, 0x10000)
            hdr = struct.pack("!BBHH", rnd.choice((0x11, 0x11, 0x11, 0x12)), code, sess,
                              len(body) + rnd.choice((0, 0, 0, 5)))
            ac.ps.send(BOARD_MAC + AC_MAC + b"\x88\x63" + hdr + body)
            if i % 50 == 49:
                time.sleep(0.05)
        time.sleep(1.0)
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("", 7001))
        u.settimeout(3)
        for n in (5, 1000):
            data = bytes((i * 7 + n) & 0xff for i in range(n))
            # A datagram: sent again when no answer comes in time (a board
            # busy with the fuzz on a loaded host answers late), and a late
            # answer to an earlier one is not this one's.
            back = b""
            for _ in range(4):
                u.sendto(data, (IN_BOARD, 7000))
                udp_sent[0] += 1
                try:
                    while back != data:
                        back, _ = u.recvfrom(65535)
                    break
                except socket.timeout:
                    continue
            if back != data:
                failures.append("UDP %d across pppoe0: %d bytes back" % (n, len(back)))
        u.sendto(b"quit", (IN_BOARD, 7000))
        u.close()
        if not wait_for("pppoe: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        if ac is not None:
            time.sleep(0.3)
            ac.stop.set()
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    # The kernel's own lines overtake the program's on the console and may
    # land inside them: checked first, then taken out.
    kernel_lines = ("pppoe: received PADO but could not find request for it\n",
                    "pppoe0: received unexpected PADO\n")
    for want in kernel_lines:
        if want not in text:
            failures.append("missing %r" % want)
    prog_text = text
    for k in kernel_lines:
        prog_text = prog_text.replace(k, "")
    for want in ("pppoe0 create: 0", "pppoe1 create: 0", "pppoe0 parent lo0: errno06",
                 "pppoe0 parent mvgbe0: 0", "pppoe0 parent read back: 1", "pppoe0 mtu 127: EINVAL",
                 "pppoe0 mtu 1493: EINVAL", "setdns 7: 0", "getdns: 3", "pppoe1 link0|link1: 0",
                 "pppoe1 keeps link0 alone: 1", "setauth 3000-byte name: errno63", "setauth: 0",
                 "getauth sizes: 0", "getauth my name size: 7", "getauth my protocol: 1",
                 "getauth small buffer: errno63", "pppoe0 addr: 0", "pppoe0 up: 0",
                 "pppoe0 phase: 4", "pppoe0 ncp up: 1", "pppoe0 state: 3",
                 "pppoe0 session: %d" % SESSION, "bind: 0", "pppoe0 noproto: 1",
                 "pppoe0 down: 0", "pppoe0 state after down: 0", "mvgbe0 mtu 1508: 0",
                 "pppoe1 parent mvgbe0: 0", "pppoe1 mtu: 1500", "pppoe1 up: 0",
                 "pppoe1 state waiting: 2", "pppoe1 down: 0", "pppoe1 state after down: 0",
                 "pppoe1 retries after down: 0", "pppoe1 state later: 0"):
        if want + "\n" not in prog_text:
            failures.append("missing %r" % want)
    # Every datagram that came back was echoed once; those sent again
    # may be echoed too.
    echoed = [int(l.split(": ")[1]) for l in prog_text.splitlines() if l.startswith("echoed: ")]
    if not echoed or not 2 <= echoed[0] <= udp_sent[0]:
        failures.append("echoed %r, want 2 to %d" % (echoed, udp_sent[0]))
    if SECRET in text.replace("pppoe: secret?", ""):
        failures.append("the secret appeared on the console")
    if ac is not None:
        padi = [e for e in ac.events if e[0] == "PADI"]
        padr = [e for e in ac.events if e[0] == "PADR"]
        if not padi or 0x0103 not in padi[0][1] or 0x0101 not in padi[0][1]:
            failures.append("PADI without Service-Name and Host-Uniq: %r" % padi[:1])
        if padi and 0x0120 in padi[0][1]:
            failures.append("PADI carried PPP-Max-Payload at MTU 1492")
        if not padr or (0x0104, ac.cookie) not in padr[0][2]:
            failures.append("PADR did not echo the AC cookie: %r" % padr[:1])
        if ac.pap_name != b"zorvex" or not ac.pap_ok:
            failures.append("PAP request: name %r, secret right %r" % (ac.pap_name, ac.pap_ok))
        if not ac.lcp_opened or not ac.ipcp_acked:
            failures.append("LCP opened %r, IPCP %r" % (ac.lcp_opened, ac.ipcp_acked))
        if not any(d.startswith(b"\x00\x2b\x01\x02\x03") for d in ac.protorej):
            failures.append("no Protocol-Reject for 0x002b: %r" % ac.protorej)
        lcp_terms = [e for e in ac.events if e[0] == "0xc021" and e[1] == 5]
        if not lcp_terms:
            failures.append("no LCP Terminate-Request at pppoe0 down")
        if not [e for e in ac.events if e[0] == "PADT"]:
            failures.append("no PADT at pppoe0 down")
        bad = [e for e in ac.events if e[0].startswith("bad")]
        if bad:
            failures.append("frames to the wrong place: %r" % bad[:3])
        # The second unit: PPP-Max-Payload 1500 at MTU 1500, one PADI and
        # one PADR, nothing after it went down.
        kinds = [k for k, _ in ac.other]
        if kinds != ["PADI", "PADR"]:
            failures.append("the second unit sent %r" % kinds)
        elif (0x0120, b"\x05\xdc") not in ac.other[0][1]:
            failures.append("no PPP-Max-Payload 1500 in the second unit's PADI: %r" % ac.other[0][1])
        echo_replies = [e for e in ac.events if e[0] == "0xc021" and e[1] == 10 and e[2] == 0x77]
        if echo_replies:
            failures.append("a session-0 frame was answered")
    if cap is not None and os.path.exists(pcap):
        r = subprocess.run(["tshark", "-r", pcap, "-Y", "eth.src == 02:5a:56:00:00:01 && _ws.malformed",
                            "-T", "fields", "-e", "frame.number"] + capture.as_data(*capture.TEST_PORTS),
                           capture_output=True, text=True)
        if r.stdout.strip():
            failures.append("tshark found malformed frames: %r" % r.stdout.split())
        r = subprocess.run(["tshark", "-r", pcap, "-Y", "eth.src == 02:5a:56:00:00:01 && pap",
                            "-T", "fields", "-e", "pap.peer_id"], capture_output=True, text=True)
        if "zorvex" not in r.stdout:
            failures.append("tshark saw no PAP request with our name: %r" % r.stdout)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-6000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
