"""Captures: started, and confirmed running, before any traffic; read
back with tshark, every checksum checked."""
import os
import select
import shutil
import signal
import subprocess
import time

from . import peer_down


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
        self.pcap = pcap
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

    def stop(self, settle=0.5):
        """Ends the capture; settle seconds first for the last frames. An
        interrupt lets the engine write out what it buffered: on a loaded host
        that can take far longer than the usual moment, and a kill loses
        the frames still in its buffers, so the wait is long."""
        if self.p is None:
            return
        time.sleep(settle)
        self.p.send_signal(signal.SIGINT)
        try:
            self.p.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.p = None
        keep = os.environ.get("HOSTPEER_KEEP")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copy(self.pcap, os.path.join(keep, "%d-%s" % (time.time(), os.path.basename(self.pcap))))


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


def rows(pcap, flt, fields):
    """read() split into rows of fields."""
    out = read(pcap, flt, fields)
    return [r.split("\t") for r in out.splitlines()] if out else []
