"""A host peer on the simulated 802.11 air (the air's peer socket): access
points and stations played with scapy. The air greets the peer, sends it every frame
heard on its access points' frequencies and each one's TBTT; the peer
answers with frames of its own (beacons, probe responses, authentication
and association answers, data echoed back) and a done message, so the
exchange keeps to the board's virtual time.

    peer = wlan.AirPeer(path)
    peer.access_point("02:00:00:00:b0:01", "hostap", channel=11)
    peer.access_point(..., wep=b"zvx01")   # WEP-40 or WEP-104, key 0
    peer.access_point(..., ccmp=KEY16)     # a CCMP key 0, used the same way
    peer.bridge(ap, tap_fd)   # its data to and from a TAP: the host's stack
    peer.station("02:00:00:00:c1:01", bssid, 6, [frame, ...], start=1)
                        # sends its frames (or what functions of it
                        # return) one by one: the first after
                        # hearing `start` beacons of bssid, each next one
                        # when a frame for it arrives (kept in .got); a
                        # list is sent at once, wlan.AtBeacon(n, entry)
                        # at the n-th beacon
    peer.start()        # a thread answering until stop()
    ... run the board with the air linked to path ...
    peer.stop(); peer.heard    # (subtype name, source, body) of each frame
"""
import os
import select
import socket
import struct
import threading
import zlib

from scapy.layers.dot11 import (Dot11, Dot11AssoResp, Dot11Auth, Dot11Beacon,  # noqa: F401
                                Dot11Elt, Dot11ProbeResp)
from scapy.packet import Raw

HDR = struct.Struct("<BBHb3xQ")
SNAP = bytes([0xaa, 0xaa, 0x03, 0, 0, 0])


def inet_cksum(b):
    if len(b) & 1:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
DONE, FRAME, TBTT, JOIN, HELLO = 0, 1, 2, 3, 4


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xff
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xff
        j = (j + s[i]) & 0xff
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xff])
    return bytes(out)


def freq_of(channel):
    return 2484 if channel == 14 else 2407 + 5 * channel


class AccessPoint:
    def __init__(self, addr, ssid, channel, interval, signal, ip=None, wep=None, ccmp=None):
        self.addr = addr
        self.wep = wep          # key 0: data both ways sealed with it
        self.iv = 0
        self.ccmp = ccmp        # a 16-byte CCMP key 0, used as wep is
        self.pn = 0
        self.ip = ip            # answers ARP and ICMP echo for it when given
        self.ssid = ssid.encode()
        self.channel = channel
        self.interval = interval
        self.signal = signal
        self.seq = 0
        self.stations = {}      # address -> association id
        self.tap = None         # bridged to the host's stack when set
        self.wrote = False

    def _hdr(self, subtype, dst, type_=0, fcfield=0):
        self.seq = (self.seq + 1) & 0xfff
        return Dot11(type=type_, subtype=subtype, FCfield=fcfield, addr1=dst, addr2=self.addr,
                     addr3=self.addr, SC=self.seq << 4)

    def _elements(self):
        return (Dot11Elt(ID=0, info=self.ssid) /
                Dot11Elt(ID=1, info=bytes([0x82, 0x84, 0x8b, 0x96])) /
                Dot11Elt(ID=3, info=bytes([self.channel])))

    def beacon(self):
        return self._hdr(8, "ff:ff:ff:ff:ff:ff") / Dot11Beacon(
            beacon_interval=self.interval, cap=self._cap()) / self._elements()

    def _cap(self):
        return "ESS+privacy" if self.wep or self.ccmp else "ESS"

    @staticmethod
    def _ccm_parts(hdr, pn):
        # A three-address data frame without QoS, priority 0.
        aad = bytes([hdr[0] & 0x8f, hdr[1] & 0xc7]) + hdr[4:22] + bytes([hdr[22] & 0x0f, 0])
        return bytes([0]) + hdr[10:16] + pn.to_bytes(6, "big"), aad

    def _open_ccmp(self, f):
        raw = bytes(f)
        if not raw[1] & 0x40 or len(raw) < 24 + 8 + 8 or not raw[27] & 0x20:
            return None
        h = raw[24:32]
        pn = h[0] | h[1] << 8 | h[4] << 16 | h[5] << 24 | h[6] << 32 | h[7] << 40
        nonce, aad = self._ccm_parts(raw[:24], pn)
        from cryptography.hazmat.primitives.ciphers.aead import AESCCM
        try:
            return AESCCM(self.ccmp, tag_length=8).decrypt(nonce, raw[32:], aad)
        except Exception:
            return None

    def _seal_ccmp(self, pkt):
        body = bytes(pkt.payload)
        self.pn += 1
        hdr = pkt.copy()
        hdr.remove_payload()
        hdr.FCfield |= 0x40
        hb = bytes(hdr)
        nonce, aad = self._ccm_parts(hb, self.pn)
        pnb = self.pn.to_bytes(6, "little")
        from cryptography.hazmat.primitives.ciphers.aead import AESCCM
        ct = AESCCM(self.ccmp, tag_length=8).encrypt(nonce, body, aad)
        return Dot11(hb + pnb[:2] + bytes([0, 0x20]) + pnb[2:] + ct)

    def _open(self, f):
        """A data frame's body in the clear, or None when it does not open."""
        if self.ccmp:
            return self._open_ccmp(f)
        body = bytes(f.payload)
        if not f.FCfield & 0x40:
            return None if self.wep else body
        if not self.wep or len(body) < 8:
            return None
        pt = rc4(body[:3] + self.wep, body[4:])
        if struct.pack("<I", zlib.crc32(pt[:-4])) != pt[-4:]:
            return None
        return pt[:-4]

    def _seal(self, pkt):
        if self.ccmp:
            return self._seal_ccmp(pkt)
        if not self.wep:
            return pkt
        body = bytes(pkt.payload)
        self.iv = (self.iv + 1) & 0xffffff
        iv = struct.pack("<I", self.iv)[:3]
        ct = rc4(iv + self.wep, body + struct.pack("<I", zlib.crc32(body)))
        hdr = pkt.copy()
        hdr.remove_payload()
        hdr.FCfield |= 0x40
        return Dot11(bytes(hdr) + iv + b"\0" + ct)

    def answer(self, f):
        """The frames that answer f, heard on this access point's channel."""
        if f.type == 0 and f.subtype == 4:
            ssid = f[Dot11Elt].info if f.haslayer(Dot11Elt) else b""
            if ssid in (b"", self.ssid):
                return [self._hdr(5, f.addr2) / Dot11ProbeResp(
                    beacon_interval=self.interval, cap=self._cap()) / self._elements()]
            return []
        if f.addr1 != self.addr:
            return []
        if f.type == 0 and f.subtype == 11 and f[Dot11Auth].seqnum == 1:
            return [self._hdr(11, f.addr2) / Dot11Auth(algo=0, seqnum=2, status=0)]
        if f.type == 0 and f.subtype in (0, 2):
            aid = self.stations.setdefault(f.addr2, len(self.stations) + 1)
            return [self._hdr(f.subtype + 1, f.addr2) /
                    Dot11AssoResp(cap="ESS", status=0, AID=0xc000 | aid) /
                    Dot11Elt(ID=1, info=bytes([0x82, 0x84, 0x8b, 0x96]))]
        if f.type != 2 or not f.FCfield & 0x1 or f.addr2 not in self.stations:
            return []
        body = self._open(f)
        if body is None:
            return []
        if self.tap is not None:
            self._to_tap(f, body)
            return []
        if self.ip:
            return [self._seal(p) for p in self._answer_ip(f, body)]
        # Data to the distribution system comes back to its sender,
        # from the distribution system.
        return [self._seal(Dot11(type=2, subtype=0, FCfield=0x2, addr1=f.addr2, addr2=self.addr,
                                 addr3=f.addr3, SC=self._next_sc()) / Raw(body))]

    def _to_tap(self, f, body):
        if body[:6] != SNAP:
            return
        mac = lambda a: bytes(int(x, 16) for x in a.split(":"))  # noqa: E731
        os.write(self.tap, mac(f.addr3) + mac(f.addr2) + body[6:])
        self.wrote = True

    def from_tap(self):
        """The frames the host's stack sent through the TAP to this access
        point's stations, from the distribution system."""
        out = []
        # The host answers what it was just given within a few
        # milliseconds; what comes later goes with the next exchange.
        if self.wrote:
            select.select([self.tap], [], [], 0.005)
            self.wrote = False
        while True:
            try:
                eth = os.read(self.tap, 65536)
            except BlockingIOError:
                return out
            dst = ":".join("%02x" % b for b in eth[:6])
            src = ":".join("%02x" % b for b in eth[6:12])
            if len(eth) < 14 or not (eth[0] & 1 or dst in self.stations):
                continue
            out.append(self._seal(Dot11(type=2, subtype=0, FCfield=0x2, addr1=dst,
                                        addr2=self.addr, addr3=src, SC=self._next_sc()) /
                                  Raw(SNAP + eth[12:])))

    def _answer_ip(self, f, body):
        """ARP for this access point's address and ICMP echo to it, answered
        from the distribution system as a host behind it would."""
        if body[:6] != SNAP:
            return []
        etype, pl = struct.unpack("!H", body[6:8])[0], body[8:]
        me = socket.inet_aton(self.ip)
        mac = bytes(int(x, 16) for x in self.addr.split(":"))
        out = None
        if etype == 0x0806 and len(pl) >= 28 and pl[6:8] == b"\0\1" and pl[24:28] == me:
            out = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + mac + me + pl[8:14] + pl[14:18]
        elif (etype == 0x0800 and len(pl) >= 28 and pl[9] == 1 and pl[16:20] == me and
              pl[(pl[0] & 15) * 4] == 8):
            hl = (pl[0] & 15) * 4
            total = struct.unpack("!H", pl[2:4])[0]
            icmp = bytearray(pl[hl:total])
            icmp[0] = 0
            icmp[2:4] = b"\0\0"
            icmp[2:4] = struct.pack("!H", inet_cksum(bytes(icmp)))
            ip = bytearray(pl[:hl])
            ip[8] = 64
            ip[10:12] = b"\0\0"
            ip[12:16], ip[16:20] = pl[16:20], pl[12:16]
            ip[10:12] = struct.pack("!H", inet_cksum(bytes(ip)))
            out = bytes(ip) + bytes(icmp)
        if out is None:
            return []
        return [Dot11(type=2, subtype=0, FCfield=0x2, addr1=f.addr2, addr2=self.addr,
                      addr3=self.addr, SC=self._next_sc()) /
                Raw(SNAP + struct.pack("!H", etype) + out)]

    def _next_sc(self):
        self.seq = (self.seq + 1) & 0xfff
        return self.seq << 4


class Station:
    def __init__(self, addr, bssid, channel, script, start, signal):
        self.addr = addr
        self.bssid = bssid
        self.channel = channel
        self.script = list(script)
        self.start = start
        self.signal = signal
        self.interval = 0       # no beacons of its own
        self.tap = None         # never bridged
        self.beacons = 0
        self.seq = 0
        self.got = []

    def answer(self, f):
        at = self.script[0] if self.script and isinstance(self.script[0], AtBeacon) else None
        if f.type == 0 and f.subtype == 8 and f.addr2 == self.bssid:
            self.beacons += 1
            if self.beacons != self.start and (at is None or self.beacons != at.n):
                return []
        elif f.addr1 == self.addr and f.addr2 == self.bssid:
            self.got.append(f)
            if at is not None:
                return []
        else:
            return []
        if not self.script:
            return []
        item = self.script.pop(0)
        if isinstance(item, AtBeacon):
            item = item.item
        out = []
        for one in item if isinstance(item, list) else [item]:
            # A function makes the frame from what the station was sent.
            pkt = (one(self) if callable(one) else one).copy()
            self.seq = (self.seq + 1) & 0xfff
            pkt.SC = self.seq << 4
            out.append(pkt)
        return out


class AtBeacon:
    """A script entry a station sends when it hears its access point's
    n-th beacon, rather than when a frame for it arrives."""
    def __init__(self, n, item):
        self.n = n
        self.item = item


class AirPeer:
    def __init__(self, path):
        self.path = path
        self.aps = []
        self.heard = []
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if os.path.exists(path):
            os.unlink(path)
        self.sock.bind(path)
        self.sock.settimeout(0.2)
        self._stop = False
        self._thread = None
        self.error = None

    def access_point(self, addr, ssid, channel=6, interval=100, signal=-45, ip=None, wep=None,
                     ccmp=None):
        ap = AccessPoint(addr, ssid, channel, interval, signal, ip, wep, ccmp)
        self.aps.append(ap)
        return ap

    def bridge(self, ap, fd):
        os.set_blocking(fd, False)
        ap.tap = fd

    def station(self, addr, bssid, channel, script, start=1, signal=-50):
        st = Station(addr, bssid, channel, script, start, signal)
        self.aps.append(st)
        return st

    def _send(self, to, kind, body=b"", freq=0, rate=2, signal=0, arg=0):
        self.sock.sendto(HDR.pack(kind, rate, freq, signal, arg) + body, to)

    def _frame(self, to, ap, pkt):
        self._send(to, FRAME, bytes(pkt), freq=freq_of(ap.channel), signal=ap.signal)

    def _serve_one(self, msg, to):
        kind, rate, freq, signal, arg = HDR.unpack_from(msg)
        body = msg[HDR.size:]
        if kind == HELLO:
            for ap in self.aps:
                a = bytes(int(x, 16) for x in ap.addr.split(":"))
                self._send(to, JOIN, a, freq=freq_of(ap.channel), signal=ap.signal,
                           arg=ap.interval)
        elif kind == TBTT:
            addr = ":".join("%02x" % b for b in body[:6])
            for ap in self.aps:
                if ap.addr == addr and isinstance(ap, AccessPoint):
                    # A subclass may send more beside its beacon.
                    b = ap.beacon()
                    for pkt in b if isinstance(b, list) else [b]:
                        self._frame(to, ap, pkt)
        elif kind == FRAME:
            f = Dot11(body)
            self.heard.append((f.type, f.subtype, f.addr2, f.addr1, bytes(f.payload)))
            for ap in self.aps:
                if freq_of(ap.channel) == freq:
                    for pkt in ap.answer(f):
                        self._frame(to, ap, pkt)
        for ap in self.aps:
            if ap.tap is not None:
                for pkt in ap.from_tap():
                    self._frame(to, ap, pkt)
        self._send(to, DONE)

    def _run(self):
        while not self._stop:
            try:
                msg, to = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            try:
                self._serve_one(msg, to)
            except Exception as e:  # the air waits for DONE: always send it
                self.error = repr(e)
                self._send(to, DONE)

    def start(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop = True
        if self._thread:
            self._thread.join()
        self.sock.close()
        if os.path.exists(self.path):
            os.unlink(self.path)
