"""Captures: started, and confirmed running, before any traffic; read
back with tshark, every checksum checked."""
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

from . import link, peer_down


def have_tshark():
    return shutil.which("tshark") is not None and shutil.which("dumpcap") is not None


class Capture:
    def __init__(self, iface, pcap, limit=30, buffer_mb=None, cap_filter=None, snaplen=None):
        """buffer_mb: the capture buffer, for exchanges too fast for the
        default one; cap_filter: a capture filter; snaplen: the bytes kept
        of each frame.

        The capture engine runs by itself, not under tshark: tshark says
        "Capturing on" before the engine it starts has opened the
        interface, and on a loaded host the first frames of a test then go
        by unseen. The engine's "File:" line comes only once the interface
        is open, since the file's header needs the interface's link type."""
        self.pcap, self.iface, self.end_at = pcap, iface, None
        self.marked = link_kind(iface)[0] in ("ether", "loopback")
        if cap_filter and self.marked:
            cap_filter = "(%s) or ether proto 0x%04x" % (cap_filter, END_TYPE)
        more = (["-B", str(buffer_mb)] if buffer_mb else []) + (["-f", cap_filter] if cap_filter else [])
        more += ["-s", str(snaplen)] if snaplen else []
        self.p = subprocess.Popen(["dumpcap", "-q", "-P"] + more + ["-i", iface, "-w", pcap],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        said, end = b"", time.monotonic() + limit
        while b"File:" not in said and time.monotonic() < end:
            if select.select([self.p.stderr], [], [], 0.5)[0]:
                chunk = os.read(self.p.stderr.fileno(), 4096)
                if not chunk:
                    break
                said += chunk
        if b"File:" not in said:
            self.p.kill()
            self.p.wait()
            peer_down("the capture did not start on %s: %s" %
                      (iface, said.decode(errors="replace").strip()[-200:]))

    def stop(self, settle=0, limit=90):
        """Ends the capture once every frame that crossed the interface
        before the call is in the file; settle seconds first for frames
        the far end may still be sending.

        The kernel hands the engine its frames a block at a time, and a
        block is handed over only when full or after a moment; an
        interrupt ends the engine with no last read, so the frames of a
        block not yet handed over were lost. An end mark is sent out the
        interface instead, and the engine is stopped once the mark is in
        the file; the mark and whatever followed it are cut off again.
        Whether the mark came (true too on a link that takes none)."""
        if self.p is None:
            return True
        time.sleep(settle)
        alive = self.p.poll() is None
        marked = alive and self._wait_for_end_mark(limit)
        if alive and not marked:
            print("capture: the end mark did not reach the file of %s within %d s; "
                  "its last frames may be missing" % (self.iface, limit), file=sys.stderr, flush=True)
        self.p.send_signal(signal.SIGINT)
        try:
            self.p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.p = None
        if self.end_at is not None:
            os.truncate(self.pcap, self.end_at)
        keep = os.environ.get("HOSTPEER_KEEP")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copy(self.pcap, os.path.join(keep, "%d-%s" % (time.time(), os.path.basename(self.pcap))))
        return marked

    def _wait_for_end_mark(self, limit):
        """Sends the end mark until it is in the file; whether it came.
        A TAP that no far end holds has no carrier and sends nothing: the
        capture holds it itself for the mark's moment. A link whose
        carrier has just come sends nothing either until the host has
        noticed, so the mark goes again now and then; the first one in the
        file is where the cut is."""
        if not self.marked:
            return True
        token = os.urandom(8)
        frame = (END_DST + END_SRC + struct.pack("!H", END_TYPE) + END_WORD + token).ljust(60, b"\0")
        held = None
        if link_kind(self.iface)[1] == "tap":
            try:
                held = link.tap_open(self.iface)
            except OSError:
                pass  # the far end holds it
        records, end, sent = PcapRecords(self.pcap), time.monotonic() + limit, 0.0
        try:
            with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
                s.bind((self.iface, 0))
                while time.monotonic() < end and self.p.poll() is None:
                    if time.monotonic() - sent >= 0.25:
                        s.send(frame)
                        sent = time.monotonic()
                    for at, data in records.more():
                        if data[:14] == frame[:14] and token in data:
                            self.end_at = at
                            return True
                    time.sleep(0.02)
            return False
        except OSError:
            return False
        finally:
            if held is not None:
                os.close(held)

# The end mark: a frame of the local experimental type to an address no
# board or host has, so that the far end drops it.
END_DST, END_SRC = bytes.fromhex("02005affffff"), bytes.fromhex("02005afffffe")
END_TYPE = 0x88b5
END_WORD = b"hostpeer capture end"


def link_kind(iface):
    """(link type, "tap" or None) of the interface in this namespace (the
    mounted /sys may show another's)."""
    r = subprocess.run(["ip", "-d", "-o", "link", "show", "dev", iface], capture_output=True, text=True)
    words = r.stdout.split()
    kind = next((w[5:] for w in words if w.startswith("link/")), None)
    return kind, "tap" if " tun type tap " in " %s " % " ".join(words) else None


class PcapRecords:
    """The records of a pcap file that is still being written, read on
    as it grows: (offset, frame) of each whole record."""

    def __init__(self, path):
        self.path, self.at, self.fmt = path, None, None

    def more(self):
        with open(self.path, "rb") as f:
            if self.at is None:
                head = f.read(24)
                if len(head) < 24:
                    return
                self.fmt = "<IIII" if head[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">IIII"
                self.at = 24
            f.seek(self.at)
            while True:
                rec = f.read(16)
                if len(rec) < 16:
                    return
                n = struct.unpack(self.fmt, rec)[2]
                data = f.read(n)
                if len(data) < n:
                    return
                yield self.at, data
                self.at += 16 + n

CHECKSUMS = ["-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE",
             "-o", "udp.check_checksum:TRUE"]
# The tests' streams of pseudo-random bytes now and then start like a
# Thrift or an RTCP message, and the heuristic dissectors then call them
# malformed.
QUIET_HEURISTICS = ["--disable-protocol", "thrift", "--disable-heuristic", "rtcp_udp"]


def as_data(lo, hi):
    """tshark options that decode UDP and TCP ports lo..hi as plain data:
    a test's ports that carry random bytes, which one heuristic dissector
    or another now and then claims and then calls malformed."""
    ports = "%d-%d" % (lo, hi)
    return ["-d", "udp.port==%s,data" % ports, "-d", "tcp.port==%s,data" % ports]


# The UDP ports the board tests' host sockets bind to (the board's echo
# services listen on 7000). A host socket left to an ephemeral port now
# and then gets one that tshark gives to some protocol's dissector (47000,
# 41170, 34962, ...), which then calls a short echo malformed.
TEST_PORTS = (7000, 7009)


def read(pcap, flt, fields=None, extra=()):
    """The frames the display filter selects: tab-separated fields, or
    tshark's summary lines; every checksum checked. extra: more tshark
    options (a test's own "decode as" rules)."""
    cmd = ["tshark", "-n", "-r", pcap] + CHECKSUMS + QUIET_HEURISTICS + list(extra) + ["-Y", flt]
    if fields:
        cmd += ["-T", "fields"] + sum((["-e", f] for f in fields), [])
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("tshark %r: %s" % (flt, r.stderr.strip()[-500:]))
    return r.stdout.strip()


def bad_checksums(pcap, frames):
    """Summary lines of the frames that the display filter frames selects
    and whose IPv4, UDP or TCP checksum is wrong. A checksum field of
    0xffff where 0x0000 was computed is the same sum (RFC 1624), which
    the host's stack writes now and then and tshark calls bad: it is not
    counted."""
    bad = ('(ip.checksum.status == "Bad" || udp.checksum.status == "Bad" || '
           '(tcp.checksum.status == "Bad" && !(tcp.checksum == 0xffff && '
           'tcp.checksum_calculated == 0x0000)))')
    return read(pcap, "%s && (%s)" % (bad, frames))


def rows(pcap, flt, fields, extra=()):
    """read() split into rows of fields."""
    out = read(pcap, flt, fields, extra)
    return [r.split("\t") for r in out.splitlines()] if out else []
