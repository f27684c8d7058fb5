#!/usr/bin/env python3
"""The NFS client's transport on the mvgbe0 image, against nfs-ganesha
(the root, over TCP) and a server written here (struct) on 10.77.0.1
ports 4049 (UDP and TCP) and 4050 (TCP), inside a network namespace made
here (unshare -n -m, as root) with the board's TAP in it.

/sbin/init (tests/userprog/nfs_transport_prog.c) mounts the scripted
server's exports and asks names whose answers misbehave:
- "silent" on soft mounts (UDP, TCP): never answered; the call fails with
  EINTR after its retransmissions (three copies of the xid over UDP),
  with "not responding";
- "gone" on a soft TCP mount: the server closes the connection and stops
  listening; the call fails the same way instead of reconnecting for ever;
- "badmark" on a hard TCP mount: a record mark of 65941 bytes (with a
  reply of the right xid behind it, which must not be taken); "impossible
  packet length", a new connection, the same xid sent again and answered;
- "jukebox" on a hard UDP mount: "try later" three times; the call waits
  1, 2 and 4 virtual seconds, each time under a new xid, then succeeds;
- "twice" on hard UDP and TCP mounts: two replies to one xid, the second
  with other attributes; the next call gets its own answer and one
  unexpected reply is counted (vfs.nfs.nfsstats).
- "verf400", "verf401", "verfpast" on the hard UDP mount: answers whose
  verifier is of the longest length (taken), one byte longer, or runs
  past the reply (both refused as bad replies);
Then init keeps asking the root's server while ganesha is killed and,
after "not responding", started again: the hard mount goes on ("is alive
again") and init reads the export's file.

    nfs_transport_test.py IMAGE INIT_ELF
Skips (77) without root or without the peers.
"""

import os
import shutil
import socket
import stat
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nfs_peers  # noqa: E402
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link as hlink  # noqa: E402
from hostpeer import remove_scratch  # noqa: E402
from hostpeer.fnv import fnv1a, fnv1a_step  # noqa: E402

SKIP = 77
NET = "10.77.0"
TAP = "zng3"
EINTR = 4
EBADRPC = 72


def skip(why):
    print("skipped: %s" % why)
    sys.exit(SKIP)


def root_file(server, name):
    return fattr3(1, 0o666, len(server.files[name]), 7800 + len(name))


def fattr3(ftype, mode, size, fileid):
    now = int(time.time())
    return struct.pack(">5IQQIIQQ6I", ftype, mode, 1, 0, 0, size, size, 0, 0, 7, fileid,
                       now, 0, now, 0, now, 0)


class Scripted:
    """NFS version 3 by struct: roots of directories whose handles' first
    byte names the export, LOOKUP answers by name (see the module's
    text). `log` holds (transport, connection, xid, procedure, name)."""

    SHORT = 1000
    VERF = {"verf400": 400, "verf401": 401, "verfpast": 40}
    NAMES = {"badmark": (0o640, 12345), "twice": (0o604, 1), "after": (0o602, 3),
             "jukebox": (0o600, 4)}

    def __init__(self):
        self.addr = NET + ".1"
        self.log = []
        self.stop = False
        self.conns = 0
        self.lock = threading.Lock()
        self.badmark_sent = set()
        # Files answering READ and WRITE with at most SHORT bytes a call.
        self.files = {"shortrd": bytes((i * 7 + 3) & 0xff for i in range(4096)),
                      "shortwr": bytearray()}
        self.jukebox = 0
        self.lost_done, self.lost_xids = set(), set()
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((self.addr, 4049))
        self.udp.settimeout(0.1)
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind((self.addr, 4049))
        self.tcp.listen(8)
        self.tcp.settimeout(0.1)
        self.gone = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.gone.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.gone.bind((self.addr, 4050))
        self.gone.listen(8)
        self.gone.settimeout(0.1)
        self.threads = [threading.Thread(target=self.serve_udp, daemon=True),
                        threading.Thread(target=self.accept, args=(self.tcp,), daemon=True),
                        threading.Thread(target=self.accept, args=("gone",), daemon=True)]
        for t in self.threads:
            t.start()

    def close(self):
        self.stop = True
        for t in self.threads:
            t.join(timeout=2)
        for so in (self.udp, self.tcp):
            so.close()
        if self.gone is not None:
            self.gone.close()

    @staticmethod
    def reply(xid, body):
        return struct.pack(">6I", xid, 1, 0, 0, 0, 0) + body

    def answers(self, data, transport, conn):
        """The replies to one call (a list of byte strings, maybe empty),
        or the string "close"/"badmark" for what the connection must do."""
        if len(data) < 40:
            return []
        xid, mtype, _, prog, vers, proc = struct.unpack_from(">6I", data, 0)
        if mtype != 0 or prog != 100003 or vers != 3:
            return []
        off = 24
        for _ in range(2):
            off += 8 + ((struct.unpack_from(">I", data, off + 4)[0] + 3) & ~3)
        fhlen = struct.unpack_from(">I", data, off)[0]
        fh = data[off + 4:off + 4 + fhlen]
        off += 4 + ((fhlen + 3) & ~3)
        name = ""
        at = off
        if proc == 15 and off + 4 <= len(data):
            at += 4 + ((struct.unpack_from(">I", data, off)[0] + 3) & ~3)
        if proc in (3, 9, 10, 12, 13, 14, 15) and at + 4 <= len(data):
            n = struct.unpack_from(">I", data, at)[0]
            name = data[at + 4:at + 4 + n].decode(errors="replace")
        export = fh[0] if fh else 0
        if proc in (16, 17):
            name = "dir%d" % export
        with self.lock:
            self.log.append((transport, conn, xid, proc, name))
        root = fattr3(2, 0o755, 4096, 1000 + export)
        fname = fh[2:16].rstrip(b"\0").decode(errors="replace") if len(fh) > 2 else ""
        isfile = len(fh) > 2 and fh[1] == 0x57 and fname in self.files
        if isfile:
            root = fattr3(1, 0o666, len(self.files[fname]), 7800 + len(fname))
        if len(fh) > 2 and fh[1] == 0x58 and proc in (1, 4):
            return self.lost_attrs(xid, proc, fname, data, off)
        if name.startswith("lost"):
            return self.lost(xid, proc, name, export)
        if proc == 0:
            return [self.reply(xid, b"")]
        if proc == 1:
            return [self.reply(xid, struct.pack(">I", 0) + root)]
        if proc == 4:
            want = struct.unpack_from(">I", data, off)[0]
            return [self.reply(xid, struct.pack(">II", 0, 1) + root + struct.pack(">I", want))]
        if isfile and proc == 6:
            at, count = struct.unpack_from(">QI", data, off)
            chunk = bytes(self.files[fname][at:at + min(count, self.SHORT)])
            eof = 1 if at + len(chunk) >= len(self.files[fname]) else 0
            return [self.reply(xid, struct.pack(">II", 0, 1) + root +
                               struct.pack(">III", len(chunk), eof, len(chunk)) +
                               chunk.ljust((len(chunk) + 3) & ~3, b"\0"))]
        if isfile and proc == 7:
            at, count, _stable, dlen = struct.unpack_from(">QIII", data, off)
            n = min(count, dlen, self.SHORT)
            buf = self.files[fname]
            if len(buf) < at + n:
                buf.extend(b"\0" * (at + n - len(buf)))
            buf[at:at + n] = data[off + 20:off + 20 + n]
            root = fattr3(1, 0o666, len(buf), 7800 + len(fname))
            return [self.reply(xid, struct.pack(">III", 0, 0, 1) + root +
                               struct.pack(">II", n, 2) + b"verifier")]
        if isfile and proc in (2, 21):
            body = struct.pack(">III", 0, 0, 1) + root
            return [self.reply(xid, body + (b"verifier" if proc == 21 else b""))]
        if proc == 3 and name in self.files:
            child = bytes([export, 0x57]) + name.encode().ljust(14, b"\0")
            return [self.reply(xid, struct.pack(">II", 0, len(child)) + child + struct.pack(">I", 1) +
                               root_file(self, name) + struct.pack(">I", 0))]
        if proc == 18:
            return [self.reply(xid, struct.pack(">II6QI", 0, 0, 1 << 30, 1 << 29, 1 << 29,
                                                 1000, 500, 500, 0))]
        if proc == 19:
            return [self.reply(xid, struct.pack(">II7IQIII", 0, 0, 32768, 32768, 512, 32768,
                                                 32768, 512, 8192, (1 << 40) - 1, 0, 1, 0x1b))]
        if proc == 20:
            return [self.reply(xid, struct.pack(">II6I", 0, 0, 32000, 255, 1, 0, 0, 1))]
        if proc == 5 and len(fh) > 2 and fh[1] == 0x56:
            target = b"t" * 1100 if fh[2:6] == b"long" else b"target"
            return [self.reply(xid, struct.pack(">II", 0, 1) + fattr3(5, 0o777, len(target), 7700) +
                               struct.pack(">I", len(target)) +
                               target.ljust((len(target) + 3) & ~3, b"\0"))]
        if proc == 3 and name in ("longlink", "shortlink"):
            child = bytes([export, 0x56]) + name.encode().ljust(14, b"\0")
            return [self.reply(xid, struct.pack(">II", 0, len(child)) + child + struct.pack(">I", 1) +
                               fattr3(5, 0o777, 6, 7700 + len(name)) + struct.pack(">I", 0))]
        if proc == 16 or (proc == 17 and export == 7):
            return [self.reply(xid, self.readdir(proc == 17, export, fh, data, off, root))]
        if proc != 3:
            return [self.reply(xid, struct.pack(">II", 10004, 0))]
        if name == "silent":
            return []
        if name == "gone":
            return "close"
        if name == "jukebox":
            self.jukebox += 1
            if self.jukebox <= 3:
                return [self.reply(xid, struct.pack(">II", 10008, 0))]
        if name == "badmark" and xid not in self.badmark_sent:
            self.badmark_sent.add(xid)
            return "badmark"
        if name in self.VERF:
            # A verifier of the given length before the answer; the one
            # that runs past the reply is cut after 20 of its 40 bytes.
            vlen = self.VERF[name]
            child = bytes([export, 0x55]) + name.encode().ljust(14, b"\0")
            full = (struct.pack(">5I", xid, 1, 0, 0, vlen) + b"\x5a" * ((vlen + 3) & ~3) +
                    struct.pack(">III", 0, 0, len(child)) + child + struct.pack(">I", 1) +
                    fattr3(1, 0o606, 5, 5200 + len(name)) + struct.pack(">I", 0))
            return [full[:40] if name == "verfpast" else full]
        if name in self.NAMES:
            mode, size = self.NAMES[name]
            child = bytes([export, 0x55]) + name.encode().ljust(14, b"\0")
            ok = self.reply(xid, struct.pack(">II", 0, len(child)) + child + struct.pack(">I", 1) +
                            fattr3(1, mode, size, 5000 + export * 16 + len(name)) +
                            struct.pack(">I", 0))
            if name == "twice":
                other = self.reply(xid, struct.pack(">II", 0, len(child)) + child +
                                   struct.pack(">I", 1) + fattr3(1, 0o777, 2, 9999) +
                                   struct.pack(">I", 0))
                return [ok, other]
            return [ok]
        return [self.reply(xid, struct.pack(">II", 2, 0))]

    # Names of export 10 whose changing calls lose their first answer:
    # the resent call finds the work done (the name gone or there). What
    # LOOKUP finds: the type before the call, and after it.
    LOST = {"lostrm": (1, None), "lostdir": (2, None), "lostfrom": (1, 1),
            "lostto": (None, None), "lostlink": (None, None), "lostmk": (None, 2),
            "lostmkf": (None, 1), "lostsym": (None, 5), "lostnofh": (None, 2)}
    LOST_STATUS = {12: 2, 13: 2, 14: 2, 9: 17, 10: 17, 15: 17}

    def lost_type(self, name):
        before, after = self.LOST.get(name, (None, None))
        return after if name in self.lost_done else before

    def lost_attrs(self, xid, proc, name, data, off):
        ftype = self.lost_type(name) or 1
        attrs = fattr3(ftype, 0o755, 0, 6000 + len(name) * 16 + ftype)
        if proc == 1:
            return [self.reply(xid, struct.pack(">I", 0) + attrs)]
        want = struct.unpack_from(">I", data, off)[0]
        return [self.reply(xid, struct.pack(">II", 0, 1) + attrs + struct.pack(">I", want))]

    def lost(self, xid, proc, name, export):
        if proc == 3:
            ftype = self.lost_type(name)
            if ftype is None:
                return [self.reply(xid, struct.pack(">II", 2, 0))]
            child = bytes([export, 0x58]) + name.encode().ljust(14, b"\0")
            return [self.reply(xid, struct.pack(">II", 0, len(child)) + child +
                               struct.pack(">I", 1) +
                               fattr3(ftype, 0o755, 0, 6000 + len(name) * 16 + ftype) +
                               struct.pack(">I", 0))]
        if proc == 9 and name == "lostnofh":
            # Made, answered at once without a handle or attributes: the
            # client must look the name up.
            self.lost_done.add(name)
            return [self.reply(xid, struct.pack(">IIIII", 0, 0, 0, 0, 0))]
        if proc not in self.LOST_STATUS:
            return [self.reply(xid, struct.pack(">II", 10004, 0))]
        self.lost_done.add(name)
        if xid not in self.lost_xids:
            self.lost_xids.add(xid)
            return []
        # No attributes: wcc data (two per directory for RENAME), LINK's
        # file attributes first.
        words = {14: 4, 15: 3}.get(proc, 2)
        return [self.reply(xid, struct.pack(">I", self.LOST_STATUS[proc]) + b"\0" * (4 * words))]

    # READDIRPLUS entries of export 7: (name, type or None for no
    # attributes, handle or None); "." carries the directory's own handle.
    PLUS = [(".", 2, "self"), ("file", 1, b"\x07\x66file"), ("sub", 2, b"\x07\x66sub"),
            ("link", 5, b"\x07\x66link"), ("nohandle", 1, None),
            ("noattr", None, b"\x07\x66noattr"), ("fifo", 7, b"\x07\x66fifo")]

    def readdir(self, plus, export, fh, data, off, root):
        cookie = struct.unpack_from(">Q", data, off)[0]
        body = struct.pack(">II", 0, 1) + root + b"\xee" * 8
        names = self.PLUS if plus else [("a", 1, None), ("b", 2, None)]
        if cookie == 0:
            for i, (name, ftype, handle) in enumerate(names):
                n = name.encode()
                body += struct.pack(">IQI", 1, 7000 + i, len(n)) + n.ljust((len(n) + 3) & ~3,
                                                                         b"\0")
                body += struct.pack(">Q", i + 1)
                if plus:
                    if ftype is None:
                        body += struct.pack(">I", 0)
                    else:
                        body += struct.pack(">I", 1) + fattr3(ftype, 0o644, 0, 7000 + i)
                    if handle is None:
                        body += struct.pack(">I", 0)
                    else:
                        h = fh if handle == "self" else handle.ljust(16, b"\0")
                        body += struct.pack(">II", 1, len(h)) + h
        return body + struct.pack(">II", 0, 1)

    def serve_udp(self):
        while not self.stop:
            try:
                data, peer = self.udp.recvfrom(65536)
            except socket.timeout:
                continue
            out = self.answers(data, "udp", 0)
            if isinstance(out, list):
                for r in out:
                    self.udp.sendto(r, peer)

    def accept(self, which):
        lsock = self.gone if which == "gone" else which
        while not self.stop:
            if which == "gone" and self.gone is None:
                return
            try:
                so, _ = lsock.accept()
            except (socket.timeout, OSError):
                continue
            with self.lock:
                self.conns += 1
                conn = self.conns
            threading.Thread(target=self.serve_tcp, args=(so, conn, which == "gone"),
                             daemon=True).start()

    def serve_tcp(self, so, conn, gone_port):
        so.settimeout(0.2)
        buf = b""
        try:
            while not self.stop:
                try:
                    chunk = so.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    return
                buf += chunk
                while len(buf) >= 4:
                    mark = struct.unpack_from(">I", buf, 0)[0]
                    n = mark & 0x7fffffff
                    if len(buf) < 4 + n:
                        break
                    rec, buf = buf[4:4 + n], buf[4 + n:]
                    out = self.answers(rec, "tcp", conn)
                    if out == "close":
                        if gone_port:
                            # Nobody listens there any more: connections
                            # are refused from now on. The accepting
                            # thread lets go of the socket within its
                            # time-out; only then does this one close.
                            g, self.gone = self.gone, None
                            g.close()
                            time.sleep(0.5)
                        return
                    if out == "badmark":
                        xid = struct.unpack_from(">I", rec, 0)[0]
                        fake = self.reply(xid, struct.pack(">I", 0) + b"\0" * 200)
                        so.sendall(struct.pack(">I", 0x80000000 | 65941) + fake)
                        continue
                    for r in out:
                        so.sendall(struct.pack(">I", 0x80000000 | len(r)) + r)
        except OSError:
            return
        finally:
            so.close()


def results(text):
    out = {}
    for l in text.splitlines():
        if l.startswith("transport: "):
            parts = l[len("transport: "):].split(" ")
            if len(parts) == 2:
                out[parts[0]] = int(parts[1])
            elif len(parts) == 5 and parts[1] == "mode":
                out[parts[0] + ".mode"] = int(parts[2])
                out[parts[0] + ".size"] = int(parts[4])
            elif len(parts) == 6 and parts[2] == "readdir":
                out[parts[0]] = int(parts[1])
                out[parts[0] + ".readdir"] = int(parts[3])
                out[parts[0] + ".plus"] = int(parts[5])
    return out


def inside(image, init_elf):
    failures = []
    tmp = tempfile.mkdtemp(prefix="nfstransport.")
    peers, server, board = None, None, None
    try:
        nfs_peers.tap_up(TAP)
        export = os.path.join(tmp, "export")
        for d in ("sbin", "dev", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"):
            os.makedirs(os.path.join(export, d))
        os.chmod(export, 0o755)
        shutil.copy(init_elf, os.path.join(export, "sbin", "init"))
        os.chmod(os.path.join(export, "sbin", "init"), 0o755)
        os.mknod(os.path.join(export, "dev", "console"), 0o20600, os.makedev(2, 0))
        with open(os.path.join(export, "hello"), "w") as f:
            f.write("hello\n")
        lsdir = os.path.join(export, "lsdir")
        os.makedirs(os.path.join(lsdir, "d1"))
        os.symlink("f1", os.path.join(lsdir, "l1"))
        os.mkfifo(os.path.join(lsdir, "p1"))
        for i in range(41):
            open(os.path.join(lsdir, "f%d" % i), "w").close()
        # 10,000 names from 1 to 255 bytes, sizes from the index.
        bigdir = os.path.join(export, "bigdir")
        os.makedirs(bigdir)
        for i in range(10000):
            name = ("b%d-" % i) + "x" * ((i * 37) % 250)
            with open(os.path.join(bigdir, name[:255]), "wb") as f:
                f.write(b"\0" * (i % 97))
        peers = nfs_peers.Peers(TAP, export, tmp)
        server = Scripted()
        # The console never ends the run: the test does, by its own
        # deadlines, or init halts the board.
        # The big directory alone is some 10,000 calls in a row.
        slow = hlink.delay_time(12000)
        board = hboard.Board([image, "--tap", TAP, "--quiet-end", "0"], 600 + slow)
        root = "%s.1:%s" % (NET, export)
        if not board.expect("transport: restart-phase", 240 + slow):
            failures.append("init did not reach the restart phase")
        else:
            at = board.at
            peers.kill_ganesha()
            if not board.wait_text("nfs server %s: not responding" % root, 90, at):
                failures.append("no 'not responding' while ganesha was down")
            open(os.path.join(export, "restarted"), "w").close()
            peers.start_ganesha()
            if not board.wait_text("transport: done", 150, at):
                failures.append("init did not finish after the restart")
            elif not board.wait_text("nfs server %s: is alive again" % root, 1, at):
                failures.append("no 'is alive again' after the restart")
        board.finish(30)
        out = board.text()
        got = results(out)
        want = {"start": 1, "stats": 0,
                "mount-soft-udp": 0, "soft-udp-silent": -EINTR,
                "mount-soft-tcp": 0, "soft-tcp-silent": -EINTR,
                "mount-soft-tcp-gone": 0, "soft-tcp-gone": -EINTR,
                "mount-hard-tcp": 0, "bad-mark": 0, "bad-mark.mode": 0o640,
                "bad-mark.size": 12345,
                "jukebox": 0, "jukebox.mode": 0o600, "jukebox.size": 4,
                "verf-400": 0, "verf-400.mode": 0o606, "verf-400.size": 5,
                "verf-401": -EBADRPC, "verf-past": -EBADRPC,
                "restart-seen": 1, "hello-read": 6, "done": 1,
                "mount-lost": 0, "lost-remove": 0, "lost-rmdir": 0, "lost-rename": 0,
                "lost-link": 0, "lost-mkdir": 0, "lost-mkdir-file": -17, "lost-symlink": 0,
                "mkdir-no-handle": 0, "mkdir-no-handle.dir": 1}
        for t in ("udp", "tcp"):
            want.update({"%s-twice" % t: 0, "%s-twice.mode" % t: 0o604, "%s-twice.size" % t: 1,
                         "%s-after" % t: 0, "%s-after.mode" % t: 0o602, "%s-after.size" % t: 3})
        want["mount-hard-udp"] = want["mount-hard-tcp2"] = 0
        for k, v in want.items():
            if got.get(k) != v:
                failures.append("init: %s = %r, want %r" % (k, got.get(k), v))
        # READDIRPLUS: types from its attributes (an entry without them
        # unknown, one without a handle still typed); NOTSUPP turns the
        # mount to READDIR for good; ganesha's listing equals the host's.
        dt = {1: 8, 2: 4, 5: 10, 7: 1, None: 0}
        want_dir = {"plus-" + n: dt[t] for n, t, _ in Scripted.PLUS if n != "."}
        want_dir.update({"xlate-" + n: dt[t] for n, t, _ in Scripted.PLUS if n != "."})
        want_dir.update({"plus": len(want_dir) // 2, "plus.readdir": 0, "mount-xlate": 0,
                         "xlate": len(want_dir) // 2,
                         "notsupp": 2, "notsupp-a": 0, "notsupp-b": 0, "notsupp.plus": 1,
                         "notsupp2": 2, "notsupp2-a": 0, "notsupp2-b": 0, "notsupp2.plus": 0,
                         "mount-rdirplus": 0, "mount-notsupp": 0,
                         "root-getargs": 72, "root-update": 0, "root.readdir": 0})
        for e in os.listdir(lsdir):
            m = os.lstat(os.path.join(lsdir, e)).st_mode
            want_dir["root-" + e] = (4 if stat.S_ISDIR(m) else 10 if stat.S_ISLNK(m) else
                                     1 if stat.S_ISFIFO(m) else 8)
        want_dir["root"] = len(os.listdir(lsdir))
        for k, v in want_dir.items():
            if got.get(k) != v:
                failures.append("directories: %s = %r, want %r" % (k, got.get(k), v))
        # The second listing of export 8 may come from the cached blocks,
        # but never by READDIRPLUS again.
        for k in ("plus.plus", "notsupp.readdir", "root.plus"):
            if got.get(k, 0) < 1:
                failures.append("directories: %s = %r, want at least 1" % (k, got.get(k)))
        listed = {k for k in got if k.startswith(("plus-", "notsupp-", "notsupp2-", "root-"))}
        extra = listed - set(want_dir) - {"root-getargs", "root-update"}
        if extra:
            failures.append("directories: entries listed that are not there: %r" % sorted(extra))
        # The big directory: every name, type and size as the host has
        # them, read with READDIRPLUS, whose attributes and names spare
        # nearly every LOOKUP and GETATTR of the stats.
        total = 0
        for e in os.listdir(bigdir):
            # The size goes in as a whole word, as the program folds it.
            h = fnv1a_step(fnv1a(e.encode() + bytes([ord("/"), 8])),
                           os.stat(os.path.join(bigdir, e)).st_size)
            total = (total + h) & 0xffffffff
        for k, v in (("big", 10000), ("big.hash", total & 0x7fffffff), ("big.statfail", 0),
                     ("big.readdir", 0), ("mount-missing", -2),
                     ("readlink-long", -63), ("readlink-short", 6),
                     ("shortrd", 4096), ("shortrd.sum", sum(server.files["shortrd"])),
                     ("shortwr.zero", 0), ("shortwr", 4096), ("shortwr.fsync", 0)):
            if got.get(k) != v:
                failures.append("big directory: %s = %r, want %r" % (k, got.get(k), v))
        if got.get("big.plus", 0) < 1:
            failures.append("big directory: no READDIRPLUS (%r)" % got.get("big.plus"))
        # Names above 31 bytes are not entered by READDIRPLUS: those look
        # up once each.
        long_names = sum(1 for e in os.listdir(bigdir) if len(e) > 31)
        if got.get("big.lookup", 10 ** 9) > long_names + 200 or got.get("big.getattr", 10 ** 9) > 200:
            failures.append("big directory: %r LOOKUPs (%d names above 31 bytes), %r GETATTRs"
                            % (got.get("big.lookup"), long_names, got.get("big.getattr")))
        # Short counts: each READ and WRITE of at most 1000 bytes, and the
        # client goes on from where the server stopped.
        want_wr = bytes((i * 13 + 1) & 0xff for i in range(4096))
        if bytes(server.files["shortwr"]) != want_wr:
            failures.append("short writes: the server holds %d bytes, not the 4096 written"
                            % len(server.files["shortwr"]))
        for k, least in (("shortrd.reads", 5), ("shortwr.writes", 5)):
            if got.get(k, 0) < least:
                failures.append("short counts: %s = %r, want at least %d" % (k, got.get(k), least))
        plus8 = [l for l in server.log if l[3] == 17 and l[4] == "dir8"]
        if len({l[2] for l in plus8}) != 1:
            failures.append("NOTSUPP: READDIRPLUS went to export 8 under xids %r (want one)" %
                            [l[2] for l in plus8])
        if got.get("timeouts", 0) < 3:
            failures.append("time-outs counted: %r, want at least 3" % got.get("timeouts"))
        scripted = "%s.1:/scripted" % NET
        if "nfs server %s: not responding" % scripted not in out:
            failures.append("no 'not responding' from the soft mounts")
        if "impossible packet length (65941) from nfs server %s" % scripted not in out:
            failures.append("no 'impossible packet length' line")
        log = list(server.log)
        silent = [l for l in log if l[4] == "silent" and l[0] == "udp"]
        if len({l[2] for l in silent}) != 1 or len(silent) != 3:
            failures.append("soft UDP: the silent call went out %d times under xids %r "
                            "(want one xid, 3 times)" % (len(silent), {l[2] for l in silent}))
        # Each changing call of export 10 went out twice under one xid.
        for proc, name in ((12, "lostrm"), (13, "lostdir"), (14, "lostfrom"), (15, "lostlink"),
                           (9, "lostmk"), (9, "lostmkf"), (10, "lostsym")):
            xids = [l[2] for l in log if l[3] == proc and l[4] == name]
            if len(xids) < 2 or len(set(xids)) != 1:
                failures.append("lost answer: procedure %d of %s went out under xids %r "
                                "(want one xid, resent)" % (proc, name, xids))
        juke = [l[2] for l in log if l[4] == "jukebox"]
        if len(juke) != 4 or len(set(juke)) != 4:
            failures.append("try later: the call went out under xids %r (want 4 new ones)" % juke)
        if not 7 <= got.get("jukebox-seconds", 0) <= 8:
            failures.append("try later: the call took %r virtual seconds (want 1 + 2 + 4)" %
                            got.get("jukebox-seconds"))
        bad = [l for l in log if l[4] == "badmark"]
        if len(bad) != 2 or bad[0][2] != bad[1][2] or bad[0][1] == bad[1][1]:
            failures.append("bad mark: the call was not sent again with its xid on a new "
                            "connection: %r" % bad)
        # Each copy of "twice" the board sent got two replies, of "after"
        # one; one reply per call is taken, the rest counted unexpected
        # (retransmissions on a loaded host add to both sides).
        for t in ("udp", "tcp"):
            tw = len([l for l in log if l[4] == "twice" and l[0] == t])
            af = len([l for l in log if l[4] == "after" and l[0] == t])
            want_unexpected = 2 * tw + af - 2
            if tw == 0 or af == 0 or got.get("%s-unexpected" % t) != want_unexpected:
                failures.append("%s: %d calls answered twice, %d once, %r unexpected replies "
                                "counted, want %d" % (t, tw, af, got.get("%s-unexpected" % t),
                                                      want_unexpected))
        if failures:
            failures += board.report(5000)
            failures.append("--- scripted server ---\n" + repr(log[-60:]))
    finally:
        if board is not None:
            board.kill()
        if server is not None:
            server.close()
        if peers is not None:
            peers.stop()
        nfs_peers.tap_down(TAP)
        why = remove_scratch(tmp)
        if why is not None:
            failures.append(why)
    return failures


def main():
    image, init_elf = sys.argv[1], sys.argv[2]
    if not os.path.exists(init_elf):
        skip("no ARM init program (no cross compiler)")
    if os.environ.get("NFS_TRANSPORT_TEST_INSIDE") == "1":
        failures = inside(image, init_elf)
        for f in failures:
            print(f)
        sys.exit(1 if failures else 0)
    if os.geteuid() != 0:
        skip("needs root for a network namespace")
    for tool in ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd"):
        if shutil.which(tool) is None:
            skip("%s not installed" % tool)
    if not os.path.exists("/dev/net/tun"):
        skip("no /dev/net/tun")
    sys.exit(nfs_peers.ns.run_inside(__file__, sys.argv[1:], "NFS_TRANSPORT_TEST_INSIDE"))


if __name__ == "__main__":
    main()
