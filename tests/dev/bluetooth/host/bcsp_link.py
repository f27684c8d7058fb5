"""The controller's side of the BlueCore serial transport, under the
scripted controllers of h4_controller.py and h4_remote.py: SLIP framing,
the header checksum and CRC (checked when the host sends one), link
establishment (sync answered with sync-resp, conf with conf-resp), and
reliable channels whose every host packet is acknowledged at once.
What the controllers send as H4 packets leaves as BCSP packets: events
and ACL data reliable on channels 5 and 6, SCO unreliable on 7. A
reliable packet is kept until the host's acknowledgement passes it, at
most WINDOW of them on the line, and those kept go again, oldest first,
whenever the acknowledgement stops advancing for RESEND seconds: a frame
the board's receiver lost comes back. The capture still records the H4
packets, for tshark."""
import os
import time

from h4_remote import Remote

SYNC = bytes([0xDA, 0xDC, 0xED, 0xED])
SYNC_RESP = bytes([0xAC, 0xAF, 0xEF, 0xEE])
CONF = bytes([0xAD, 0xEF, 0xAC, 0xED])
CONF_RESP = bytes([0xDE, 0xAD, 0xD0, 0xD0])
# Reliable packets on the line before one is acknowledged, and the host
# time without progress after which they go again.
WINDOW = 4
RESEND = 0.25


def crc16(data):
    """The reflected CRC-CCITT, bit by bit, then bit-reversed."""
    c = 0xFFFF
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1
    r = 0
    for _ in range(16):
        r, c = r << 1 | (c & 1), c >> 1
    return r


def slip(frame):
    out = bytearray([0xC0])
    for b in frame:
        if b == 0xC0:
            out += b"\xdb\xdc"
        elif b == 0xDB:
            out += b"\xdb\xdd"
        else:
            out.append(b)
    out.append(0xC0)
    return bytes(out)


class BcspLink:
    """Mixed in before a controller class: replaces its line framing."""

    def bcsp_init(self, lose=()):
        """LOSE: the ordinals (from 0) of reliable packets whose first
        sending never reaches the line, as if the board's receiver had
        dropped them."""
        self.lose = set(lose)
        self.reliable_sent = 0
        self.txseq = 0
        self.rxseq = 0
        self.le_done = False
        self.frame = None
        self.esc = False
        self.bad_frames = []
        self.duplicates = 0
        self.unacked = []       # (seq, channel, payload) on the line, oldest first
        self.waiting = []       # (channel, payload) beyond the window
        self.progress = time.monotonic()
        self.resent = 0

    def bcsp_reliable(self, channel, payload):
        """Called with the lock held."""
        if len(self.unacked) >= WINDOW:
            self.waiting.append((channel, payload))
            return
        if not self.unacked:
            self.progress = time.monotonic()
        self.unacked.append((self.txseq, channel, payload))
        if self.reliable_sent not in self.lose:
            self.bcsp_write(True, channel, payload, self.txseq)
        self.reliable_sent += 1
        self.txseq = (self.txseq + 1) & 7

    def bcsp_acked(self, ack):
        """The host expects ack next: what lies before it is through.
        Called with the lock held."""
        if not self.unacked:
            return
        done = (ack - self.unacked[0][0]) & 7
        if done == 0 or done > len(self.unacked):
            return
        del self.unacked[:done]
        self.progress = time.monotonic()
        while self.waiting and len(self.unacked) < WINDOW:
            self.bcsp_reliable(*self.waiting.pop(0))

    def tick(self):
        with self.lock:
            if self.unacked and time.monotonic() - self.progress >= RESEND:
                self.resent += len(self.unacked)
                for seq, channel, payload in self.unacked:
                    self.bcsp_write(True, channel, payload, seq)
                self.progress = time.monotonic()

    def bcsp_write(self, reliable, channel, payload, seq=0):
        h0 = (0x80 | seq) if reliable else 0
        h0 |= self.rxseq << 3
        n = len(payload)
        h = bytes([h0, channel | (n & 0xF) << 4, n >> 4])
        h += bytes([~sum(h) & 0xFF])
        if os.environ.get("BT_DEBUG"):
            print("bcsp <-", (h + payload).hex(), flush=True)
        try:
            os.write(self.fd, slip(h + payload))
        except OSError:
            self.gone = True

    def send(self, packet, bytewise=True, record=True):
        with self.lock:
            if record:
                self.records.append((time.time(), 1, bytes(packet)))
            channel = {4: 5, 2: 6, 3: 7}[packet[0]]
            if channel == 7:
                self.bcsp_write(False, channel, bytes(packet[1:]))
            else:
                self.bcsp_reliable(channel, bytes(packet[1:]))

    def bcsp_frame(self, f):
        """One frame from the host; yields the H4 packet it carries."""
        if os.environ.get("BT_DEBUG"):
            print("bcsp ->", bytes(f).hex(), flush=True)
        if len(f) < 4 or (sum(f[:4]) & 0xFF) != 0xFF:
            self.bad_frames.append(f.hex())
            return
        n = (f[1] >> 4) | f[2] << 4
        if f[0] & 0x40:
            if len(f) != 6 + n or crc16(f[:4 + n]) != (f[4 + n] << 8 | f[5 + n]):
                self.bad_frames.append(f.hex())
                return
        elif len(f) != 4 + n:
            self.bad_frames.append(f.hex())
            return
        seq, channel, payload = f[0] & 7, f[1] & 0xF, bytes(f[4:4 + n])
        with self.lock:
            self.bcsp_acked((f[0] >> 3) & 7)
        if seq == 0 and channel == 0 and n == 0:
            return
        if f[0] & 0x80:
            if seq != self.rxseq:
                self.duplicates += 1
            else:
                self.rxseq = (self.rxseq + 1) & 7
                yield bytes([{5: 1, 6: 2, 7: 3}[channel]]) + payload
            with self.lock:
                self.bcsp_write(False, 0, b"")
            return
        if channel == 1:
            answer = {SYNC: SYNC_RESP, CONF: CONF_RESP}.get(payload)
            if payload == CONF:
                self.le_done = True
            if answer is not None:
                with self.lock:
                    self.bcsp_write(False, 1, answer)
        elif channel == 7:
            yield b"\x03" + payload

    def packets(self):
        while self.buf:
            b = self.buf.pop(0)
            if self.frame is None:
                if b == 0xC0:
                    self.frame = bytearray()
                continue
            if b == 0xC0:
                if self.frame:
                    f, self.frame = self.frame, None
                    yield from self.bcsp_frame(f)
                continue
            if self.esc:
                self.esc = False
                b = {0xDC: 0xC0, 0xDD: 0xDB}.get(b, b)
            elif b == 0xDB:
                self.esc = True
                continue
            self.frame.append(b)


class BcspRemote(BcspLink, Remote):
    def __init__(self, fd, **kw):
        self.bcsp_init()
        super().__init__(fd, **kw)
