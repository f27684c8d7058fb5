"""A scripted Bluetooth controller on the host end of a serial line that
speaks the plain HCI UART transport: each packet is its indicator byte
and its HCI header and parameters, nothing else. It answers the host's
power-up read-out (reset, address, buffer sizes, features, version,
supported commands) and answers other commands with a Command Status;
Read Local Name is answered with a stray command indicator (a byte no
controller sends), then a Link Key Notification, then the reply. Every
event leaves one byte per write, so the host sees them arrive byte by
byte. What crossed the line is kept for a capture of link type 201
(H4 with a direction header) that tshark's bthci dissectors read."""
import os
import select
import struct
import threading
import time

ADDR = bytes([0x66, 0x55, 0x44, 0x33, 0x22, 0x11])
# 3- and 5-slot packets, role switch and hold (no sniff), SCO with HV2/HV3.
FEATURES = bytes([0x63, 0x38, 0, 0, 0, 0, 0, 0])


class Controller:
    def __init__(self, fd, acl_mtu=310, acl_bufs=8, sco_mtu=64, sco_bufs=4, version=4):
        self.fd = fd
        self.acl_mtu, self.acl_bufs = acl_mtu, acl_bufs
        self.sco_mtu, self.sco_bufs = sco_mtu, sco_bufs
        self.version = version
        self.buf = bytearray()
        self.commands = []      # opcodes, in order
        self.records = []       # (time, direction, H4 packet): 0 to the controller, 1 from it
        self.stop = False
        self.gone = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def send(self, packet, bytewise=True, record=True):
        if os.environ.get("BT_DEBUG"):
            print("pty <-", bytes(packet).hex(), flush=True)
        with self.lock:
            if record:
                self.records.append((time.time(), 1, bytes(packet)))
            try:
                if bytewise:
                    for b in packet:
                        os.write(self.fd, bytes([b]))
                else:
                    os.write(self.fd, packet)
            except OSError:
                self.gone = True

    def event(self, code, params):
        self.send(bytes([4, code, len(params)]) + params)

    def complete(self, opcode, ret):
        self.event(0x0E, bytes([1]) + struct.pack("<H", opcode) + ret)

    def answer(self, opcode, params):
        if opcode == 0x0C03:
            self.complete(opcode, b"\0")
        elif opcode == 0x1009:
            self.complete(opcode, b"\0" + ADDR)
        elif opcode == 0x1005:
            self.complete(opcode, struct.pack("<BHBHH", 0, self.acl_mtu, self.sco_mtu,
                                              self.acl_bufs, self.sco_bufs))
        elif opcode == 0x1003:
            self.complete(opcode, b"\0" + FEATURES)
        elif opcode == 0x1001:
            self.complete(opcode, struct.pack("<BBHBHH", 0, self.version, 0, self.version,
                                              0x000F, 0))
        elif opcode == 0x1002:
            self.complete(opcode, b"\0" + b"\xff" * 64)
        elif opcode == 0x0C14:
            # A command indicator the host must count and drop.
            self.send(b"\x01", bytewise=False, record=False)
            # The board's console message about it is written out while
            # interrupts wait: a line that went on sending would overrun
            # the UART (no flow control here), so the line rests a moment.
            time.sleep(0.2)
            self.event(0x18, bytes([0x77, 0, 0, 0, 0x22, 0x11]) + bytes(range(16)) + b"\0")
            self.complete(opcode, b"\0" + b"zorvex-peer".ljust(248, b"\0"))
        else:
            self.event(0x0F, bytes([0, 1]) + struct.pack("<H", opcode))

    def packets(self):
        """Whole packets from the host: commands, ACL and SCO data."""
        while len(self.buf) >= 4:
            kind = self.buf[0]
            if kind == 1 or kind == 3:
                n = 4 + self.buf[3]
            elif kind == 2:
                if len(self.buf) < 5:
                    return
                n = 5 + (self.buf[3] | self.buf[4] << 8)
            else:
                raise ValueError("indicator %#x from the host" % kind)
            if len(self.buf) < n:
                return
            pkt = bytes(self.buf[:n])
            del self.buf[:n]
            yield pkt

    def handle(self, pkt):
        """A command is answered; this controller expects nothing else."""
        if pkt[0] != 1:
            raise ValueError("indicator %#x from the host" % pkt[0])
        opcode = pkt[1] | pkt[2] << 8
        with self.lock:
            self.records.append((time.time(), 0, pkt))
            self.commands.append(opcode)
        self.answer(opcode, pkt[4:])

    def tick(self):
        """Called about every 0.2 s and after each read: a framing layer
        that resends hooks in here."""

    def run(self):
        while not self.stop:
            r, _, _ = select.select([self.fd], [], [], 0.2)
            self.tick()
            if not r:
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                self.gone = True
                return
            if os.environ.get("BT_DEBUG"):
                print("pty ->", data.hex(), flush=True)
            self.buf += data
            for pkt in self.packets():
                self.handle(pkt)

    def pcap(self, path):
        """The traffic as link type 201: a 4-byte direction word, then H4."""
        with open(path, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 201))
            with self.lock:
                records = list(self.records)
            for t, d, pkt in records:
                body = struct.pack(">I", d) + pkt
                f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(body), len(body)))
                f.write(body)
