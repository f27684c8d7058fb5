"""A scripted SMB server for the board test: the dialects and layouts smbd
no longer speaks. Each port is one behaviour: 1139 LANMAN1.0 (the
thirteen-word negotiation, core SEARCH listings, CREATE), 1140 the core
dialect, 1141 and 1142 NT LM 0.12 with maximum buffers of 70,000 and
65,000 bytes. What the board asked for is kept in `seen`."""

import socket
import struct
import threading

CHALLENGE = bytes(range(0x11, 0x99, 0x11))[:8]
MODES = {1139: ("lanman", 4356), 1140: ("core", 0), 1141: ("nt", 70000), 1142: ("nt", 65000)}


def header(q, eclass=0, ecode=0):
    return (b"\xffSMB" + bytes([q[4], eclass, 0]) + struct.pack("<H", ecode) + b"\x80" +
            struct.pack("<H", 1) + bytes(12) + struct.pack("<H", 7) + q[26:28] +
            struct.pack("<H", 100) + q[30:32])


def message(q, words=b"", data=b"", eclass=0, ecode=0):
    return header(q, eclass, ecode) + bytes([len(words) // 2]) + words + \
        struct.pack("<H", len(data)) + data


class Server:
    def __init__(self, host):
        self.host = host
        self.seen = []		# (port, command, path or None)
        self.created = set()
        self.socks = []
        self.lock = threading.Lock()

    def start(self):
        for port in MODES:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((self.host, port))
            s.listen(4)
            self.socks.append(s)
            threading.Thread(target=self.accept, args=(s, port), daemon=True).start()

    def stop(self):
        for s in self.socks:
            s.close()

    def accept(self, s, port):
        while True:
            try:
                c, _ = s.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c, port), daemon=True).start()

    @staticmethod
    def recv_exact(c, n):
        b = b""
        while len(b) < n:
            chunk = c.recv(n - len(b))
            if not chunk:
                raise EOFError
            b += chunk
        return b

    def serve(self, c, port):
        try:
            while True:
                h = self.recv_exact(c, 4)
                n = ((h[1] & 1) << 16) | (h[2] << 8) | h[3]
                body = self.recv_exact(c, n) if n else b""
                if h[0] == 0x81:
                    c.sendall(b"\x82\x00\x00\x00")
                    continue
                if h[0] != 0x00 or len(body) < 35 or body[:4] != b"\xffSMB":
                    continue
                r = self.answer(port, body)
                if r is not None:
                    c.sendall(struct.pack(">I", len(r)) + r)
        except (EOFError, OSError):
            pass
        finally:
            c.close()

    @staticmethod
    def path_of(q):
        wc = q[32]
        b = q[35 + 2 * wc:]
        if not b or b[0] != 4:
            return None
        return b[1:].split(b"\0", 1)[0].decode(errors="replace")

    def answer(self, port, q):
        mode, maxbuf = MODES[port]
        cmd = q[4]
        path = self.path_of(q) if cmd in (0x81, 0x0f, 0x02, 0x06, 0x07) else None
        with self.lock:
            self.seen.append((port, cmd, path))
        if cmd == 0x72:
            if mode == "core":
                return message(q, struct.pack("<H", 0))
            if mode == "lanman":
                w = struct.pack("<HHHHHHIHHHHH", 3, 3, maxbuf, 50, 1, 0, 0x12345678, 0, 0, 0,
                                8, 0)
                return message(q, w, CHALLENGE)
            w = struct.pack("<HBHHIIII", 7, 3, 50, 1, maxbuf, 65536, 0x12345678, 0xc018) + \
                bytes(8) + struct.pack("<hB", 0, 8)
            return message(q, w, CHALLENGE)
        if cmd in (0x73, 0x75):
            return message(q, struct.pack("<IH", 0xff, 0))
        if cmd in (0x71, 0x74, 0x04):
            return message(q)
        if cmd == 0x80:
            return message(q, struct.pack("<HHHHH", 1000, 8, 512, 500, 0))
        if cmd == 0x0f and path is not None:
            name = path.rsplit("\\", 1)[-1]
            with self.lock:
                self.created.add(name)
            return message(q, struct.pack("<H", 0x10))
        if cmd == 0x02 and path is not None:
            return message(q, struct.pack("<HHIIH", 0x10, 0x20, 0, 0, 2))
        if cmd == 0x81 and path is not None:
            name = path.rsplit("\\", 1)[-1]
            if name == "ODD.TXT":
                return message(q, eclass=9, ecode=99)
            if name in self.created:
                entry = bytes(21) + bytes([0x20]) + struct.pack("<HHI", 0, 0x21, 0) + \
                    name.encode().ljust(13, b"\0")[:13]
                return message(q, struct.pack("<H", 1), b"\x05" + struct.pack("<H", 43) + entry)
            return message(q, eclass=1, ecode=2)
        # Anything else is refused, so that nobody waits for an answer.
        return message(q, eclass=1, ecode=1)
