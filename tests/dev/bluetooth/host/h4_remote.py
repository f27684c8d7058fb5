"""The scripted controller of h4_controller.py with a remote device behind
it: Create Connection opens an ACL link to the remote, Add SCO
Connection an SCO link on it. Every ACL packet from the host is reported
complete. The remote answers L2CAP signalling (connections, the
configuration exchange in basic mode, disconnections), echoes every
frame on a channel of PSM 0x1001, runs the responder's side of RFCOMM on
PSM 3 (SABM/UA, parameter negotiation with credit flow control, modem
status, data echoed with a credit back for each frame), and echoes SCO
packets. Frames are built here with struct; tshark's btl2cap and
btrfcomm dissectors read the capture."""
import struct

from h4_controller import Controller

REMOTE = bytes([0x01, 0x02, 0x03, 0x04, 0x05, 0x06])
# A second remote device that connects to the board itself, once the
# program asks for it with Write Scan Enable.
CALLER = bytes([0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F])
ACL_HANDLE = 0x0001
SCO_HANDLE = 0x0002
CALLER_HANDLE = 0x0003
CALLER_PSM = 0x1003
CALLER_CID = 0x0050
CALLER_HELLO = b"hello from the caller"
ECHO_PSM = 0x1001
RFCOMM_PSM = 0x0003


def fcs(data):
    """The TS 07.10 frame check, bit by bit."""
    c = 0xFF
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xE0 if c & 1 else c >> 1
    return 0xFF - c


class Remote(Controller):
    def __init__(self, fd, **kw):
        self.rx = b""           # the L2CAP frame being reassembled
        self.chans = {}         # remote CID -> (host CID, PSM)
        self.next_cid = 0x0040
        self.next_id = 0x80
        self.l2_frames = []     # (PSM, payload) the remote received
        self.rfcomm_data = []   # (DLCI, payload)
        self.sco_echoed = 0
        self.credits = {}       # DLCI -> the host's credits we may still use
        self.caller_cid = None  # the host's CID of the caller's channel
        self.caller_got = []    # frames the host sent the caller
        self.bad_fcs = []       # frames from the host whose check failed
        super().__init__(fd, **kw)

    # HCI

    def answer(self, opcode, params):
        if opcode == 0x0405:
            self.event(0x0F, bytes([0, 1]) + struct.pack("<H", opcode))
            self.event(0x03, struct.pack("<BH", 0, ACL_HANDLE) + params[:6] + b"\x01\x00")
        elif opcode == 0x0407:
            self.event(0x0F, bytes([0, 1]) + struct.pack("<H", opcode))
            self.event(0x03, struct.pack("<BH", 0, SCO_HANDLE) + REMOTE + b"\x00\x00")
        elif opcode == 0x0406:
            handle = params[0] | params[1] << 8
            self.event(0x0F, bytes([0, 1]) + struct.pack("<H", opcode))
            self.event(0x05, struct.pack("<BHB", 0, handle, 0x16))
        elif opcode == 0x080D:
            self.complete(opcode, b"\0" + params[:2])
        elif opcode == 0x0C1A:
            self.complete(opcode, b"\0")
            # The caller pages the board: a Connection Request for ACL.
            self.event(0x04, CALLER + b"\x00\x01\x0c\x01")
        elif opcode == 0x0409:
            self.event(0x0F, bytes([0, 1]) + struct.pack("<H", opcode))
            self.event(0x03, struct.pack("<BH", 0, CALLER_HANDLE) + CALLER + b"\x01\x00")
            self.next_id += 1
            self.signal(0x02, self.next_id, struct.pack("<HH", CALLER_PSM, CALLER_CID),
                        CALLER_HANDLE)
        else:
            super().answer(opcode, params)

    def handle(self, pkt):
        if pkt[0] == 1:
            super().handle(pkt)
            return
        with self.lock:
            self.records.append((__import__("time").time(), 0, pkt))
        if pkt[0] == 3:
            # The same audio straight back.
            self.sco_echoed += 1
            self.send(bytes([3]) + struct.pack("<H", SCO_HANDLE) + pkt[3:], bytewise=False)
            return
        hf = pkt[1] | pkt[2] << 8
        handle, pb = hf & 0x0FFF, (hf >> 12) & 3
        self.event(0x13, struct.pack("<BHH", 1, handle, 1))
        if pb == 2:
            self.rx = pkt[5:]
        else:
            self.rx += pkt[5:]
        if len(self.rx) >= 4 and len(self.rx) == 4 + (self.rx[0] | self.rx[1] << 8):
            frame, self.rx = self.rx, b""
            if handle == CALLER_HANDLE:
                self.caller(frame[2] | frame[3] << 8, frame[4:])
            else:
                self.l2cap(frame[2] | frame[3] << 8, frame[4:])

    # L2CAP

    def acl(self, cid, payload, handle=ACL_HANDLE):
        frame = struct.pack("<HH", len(payload), cid) + payload
        self.send(bytes([2]) + struct.pack("<HH", 0x2000 | handle, len(frame)) + frame,
                  bytewise=False)

    def signal(self, code, ident, data, handle=ACL_HANDLE):
        self.acl(1, struct.pack("<BBH", code, ident, len(data)) + data, handle)

    def l2cap(self, cid, payload):
        if cid == 1:
            self.signalling(payload)
            return
        if cid not in self.chans:
            return
        hcid, psm = self.chans[cid]
        self.l2_frames.append((psm, payload))
        if psm == ECHO_PSM:
            self.acl(hcid, payload)
        elif psm == RFCOMM_PSM:
            self.rfcomm(hcid, payload)

    def caller(self, cid, payload):
        """The caller's side of its one channel to the board."""
        if __import__("os").environ.get("BT_DEBUG"):
            print("caller <-", hex(cid), payload.hex(), flush=True)
        if cid != 1:
            if cid == CALLER_CID:
                self.caller_got.append(payload)
            return
        while len(payload) >= 4:
            code, ident, n = struct.unpack("<BBH", payload[:4])
            body, payload = payload[4:4 + n], payload[4 + n:]
            if code == 0x03 and struct.unpack("<H", body[4:6])[0] == 0:
                self.caller_cid = struct.unpack("<H", body[:2])[0]
                self.next_id += 1
                self.signal(0x04, self.next_id, struct.pack("<HH", self.caller_cid, 0),
                            CALLER_HANDLE)
            elif code == 0x04:
                self.signal(0x05, ident, struct.pack("<HHH", self.caller_cid, 0, 0),
                            CALLER_HANDLE)
            elif code == 0x05:
                self.acl(self.caller_cid, CALLER_HELLO, CALLER_HANDLE)
            elif code == 0x06:
                self.signal(0x07, ident, body[:4], CALLER_HANDLE)

    def signalling(self, data):
        while len(data) >= 4:
            code, ident, n = struct.unpack("<BBH", data[:4])
            body, data = data[4:4 + n], data[4 + n:]
            if code == 0x02:
                psm, scid = struct.unpack("<HH", body[:4])
                cid = self.next_cid
                self.next_cid += 1
                self.chans[cid] = (scid, psm)
                self.signal(0x03, ident, struct.pack("<HHHH", cid, scid, 0, 0))
                self.next_id += 1
                self.signal(0x04, self.next_id, struct.pack("<HH", scid, 0))
            elif code == 0x04:
                dcid = struct.unpack("<H", body[:2])[0]
                hcid = self.chans.get(dcid, (0, 0))[0]
                self.signal(0x05, ident, struct.pack("<HHH", hcid, 0, 0))
            elif code == 0x06:
                dcid, scid = struct.unpack("<HH", body[:4])
                self.chans.pop(dcid, None)
                self.signal(0x07, ident, struct.pack("<HH", dcid, scid))
            elif code == 0x08:
                self.signal(0x09, ident, b"")
            elif code == 0x0A:
                self.signal(0x0B, ident, body[:2] + b"\x01\x00")

    # RFCOMM, the responder's side

    def rf_frame(self, hcid, dlci, cr, ctrl, payload=b"", credits=None):
        addr = dlci << 2 | cr << 1 | 1
        if credits is not None:
            ctrl |= 0x10
        n = len(payload)
        length = bytes([n << 1 | 1]) if n < 128 else bytes([(n & 0x7F) << 1, n >> 7])
        head = bytes([addr, ctrl]) + length
        covered = head[:2] if ctrl & 0xEF == 0xEF else head
        body = head + (bytes([credits]) if credits is not None else b"") + payload
        self.acl(hcid, body + bytes([fcs(covered)]))

    def mcc(self, hcid, cr, mtype, value):
        self.rf_frame(hcid, 0, 0, 0xEF, bytes([mtype | cr << 1 | 1, len(value) << 1 | 1]) + value)

    def rfcomm(self, hcid, f):
        if len(f) < 4:
            return
        addr, ctrl = f[0], f[1]
        dlci, kind, pf = addr >> 2, ctrl & 0xEF, ctrl & 0x10
        n, off = f[2] >> 1, 3
        if not f[2] & 1:
            n |= f[3] << 7
            off = 4
        if fcs(f[:2] if kind == 0xEF else f[:off]) != f[-1]:
            self.bad_fcs.append(f.hex())
            return
        if kind == 0x2F:        # SABM: UA, a response (C/R 1 from the responder)
            self.rf_frame(hcid, dlci, 1, 0x73)
        elif kind == 0x43:      # DISC
            self.rf_frame(hcid, dlci, 1, 0x73)
        elif kind == 0xEF:
            credits = None
            if pf:
                credits, off = f[off], off + 1
            payload = f[off:off + n]
            if dlci == 0:
                self.rf_command(hcid, payload)
                return
            if credits is not None:
                self.credits[dlci] = self.credits.get(dlci, 0) + credits
            if payload:
                self.rfcomm_data.append((dlci, payload))
                # Echoed, with a credit back for the frame it used.
                if self.credits.get(dlci, 0) > 0:
                    self.credits[dlci] -= 1
                    self.rf_frame(hcid, dlci, 0, 0xEF, payload, credits=1)

    def rf_command(self, hcid, p):
        mtype, cr, n = p[0] & 0xFC, (p[0] >> 1) & 1, p[1] >> 1
        value = p[2:2 + n]
        if not cr:
            return
        if mtype == 0x80:       # PN: credit flow accepted, 7 credits
            dlci, mtu, host_credits = value[0], value[4] | value[5] << 8, value[7] & 7
            self.credits[dlci] = host_credits
            self.mcc(hcid, 0, 0x80, bytes([dlci, 0xE0, value[2], 0]) +
                     struct.pack("<H", mtu) + bytes([0, 7]))
        elif mtype == 0xE0:     # MSC: answered, and ours sent
            self.mcc(hcid, 0, 0xE0, value)
            self.mcc(hcid, 1, 0xE0, bytes([value[0], 0x8D]))
        else:
            self.mcc(hcid, 0, mtype, value)
