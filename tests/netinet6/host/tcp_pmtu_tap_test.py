#!/usr/bin/env python3
"""IPv4 path-MTU discovery of TCP against the host's own stack: the board
boots with its Ethernet port on a TAP in a network namespace of this
test's own (root only; skips otherwise); /sbin/init is
tests/netinet6/tcp_pmtu_tap_prog.c and mvgbe0 holds 10.9.2.2/24, the host
10.9.2.1 and 10.9.2.3. The board connects an IPv4 socket to port 7010 of
the first and a dual IPv6 socket to ::ffff:10.9.2.3 port 7011, and sends
1 MiB on each after the host's go.

For each connection the host plays a path that cannot carry the board's
full segments: right after the go, a blackhole route to the board with
strict reverse-path filtering makes its stack drop everything the board
sends (the capture still sees it); the board's retransmission of a full
data segment (1,500 bytes, don't-fragment set) draws a "fragmentation
needed" with a next-hop MTU of 1,000 (scapy) quoting it; the route goes
once the board has sent again after the message. Segments that large
were acknowledged before, so the board keeps the message until its
retransmit timer finds the quoted segment still unacknowledged, and
applies it then.

The quoted segment is the one at the host's last acknowledgement on the
wire, sent again after the route took effect (kernel receive times, not
this thread's). On a loaded machine the host's stack may hold segments
past it whose acknowledgements the blackhole ate: ending the deafness
before the board's timer ran would let the host's next window update
acknowledge the quoted segment, and the board rightly drops a message
about an acknowledged segment. Checked:

- the data arrives intact (digests) and the board reads the answer;
- tshark: before the message the board's data segments fill 1,500 bytes
  with don't-fragment set; from the first one within 1,000 bytes after it
  (the timer's, running on the message), none exceeds 1,000 bytes and
  the full ones carry 948 (1,000 less 40 bytes of headers and 12 of
  timestamps); every TCP checksum of the board's good, nothing malformed
  but the cut segments the messages quote.

    tcp_pmtu_tap_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TAP = "ztap1"
MAC = "00:11:22:33:44:56"
AWAY = "02:00:00:00:09:99"
BOARD = "10.9.2.2"
TOTAL = 1 << 20
MTU = 1000

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board, capture, image, inet, link, ns  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
try:
    sys.path.append("/usr/lib/python3/dist-packages")
    from scapy.all import IP, ICMP, Ether, raw  # noqa: E402
except ImportError:
    print("skipped: needs scapy")
    sys.exit(SKIP)
ns.enter_here()

failures = []


from hostpeer.fnv import fnv1a  # noqa: E402


SO_TIMESTAMP = 29
SO_RCVBUFFORCE = 33
SOL_PACKET, PACKET_STATISTICS = 263, 6


class Sniffer:
    """The board's IPv4 TCP frames to each port, stamped by the host's
    kernel as they arrive: once the host has gone deaf for a port, the
    first full data frame at the host's last acknowledgement seen on the
    wire, sent again (the retransmit timer's, at the board's oldest
    unacknowledged byte); and the board's first data frame within the
    message's MTU after it (the timer may send full frames again before
    it runs on the message)."""

    def __init__(self):
        self.s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        self.s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMP, 1)
        # Room for a whole transfer: on a loaded host this thread falls
        # behind the board, and a frame dropped here (the host's last
        # acknowledgement above all) hides the one the test waits for.
        self.s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 << 20)
        self.s.bind((TAP, 0))
        self.s.settimeout(0.2)
        self.seen = {}
        self.acked = {}
        self.deaf_at = {}
        self.again = {}
        self.icmp_at = {}
        self.after = {}
        self.stop = False
        threading.Thread(target=self._run, daemon=True).start()

    def _frame(self):
        f, anc, _, addr = self.s.recvmsg(65535, 64)
        at = time.time()
        for level, kind, data in anc:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMP and len(data) >= 16:
                sec, usec = struct.unpack("qq", data[:16])
                at = sec + usec / 1e6
        return f, addr, at

    def _run(self):
        while not self.stop:
            try:
                f, addr, at = self._frame()
            except socket.timeout:
                continue
            except OSError:
                return
            if len(f) < 54 or f[12:14] != b"\x08\x00":
                continue
            ip = f[14:]
            hl = (ip[0] & 15) * 4
            if ip[9] != 6:
                continue
            tot = struct.unpack("!H", ip[2:4])[0]
            sport, dport, seq, ack = struct.unpack("!HHII", ip[hl:hl + 12])
            if addr[2] == socket.PACKET_OUTGOING:
                if socket.inet_ntoa(ip[16:20]) == BOARD:
                    self.acked[sport] = ack
                continue
            if socket.inet_ntoa(ip[12:16]) != BOARD or tot <= hl + (ip[hl + 12] >> 4) * 4:
                continue
            icmp = self.icmp_at.get(dport)
            if icmp is not None and at > icmp and tot <= MTU and dport not in self.after:
                self.after[dport] = at
            if tot != 1500:
                continue
            seen = self.seen.setdefault(dport, set())
            deaf = self.deaf_at.get(dport)
            if deaf is not None and at > deaf and seq in seen and \
                    seq == self.acked.get(dport) and dport not in self.again:
                self.again[dport] = ip[:hl + 8]
            seen.add(seq)

    def _wait(self, table, port, limit):
        end = time.time() + limit
        while time.time() < end and port not in table:
            time.sleep(0.02)
        return table.get(port)

    def wait(self, port, limit):
        return self._wait(self.again, port, limit)

    def drops(self):
        """Frames the kernel dropped for want of room in this socket."""
        st = self.s.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8)
        return struct.unpack("II", st)[1]

    def wait_after(self, port, limit):
        return self._wait(self.after, port, limit)


def frag_needed(src, quoted):
    """ICMP fragmentation needed (next-hop MTU) from the host's address."""
    pkt = Ether(src=AWAY, dst=MAC) / IP(src=src, dst=BOARD) / \
        ICMP(type=3, code=4, nexthopmtu=MTU) / quoted
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    ps.bind((TAP, 0))
    ps.send(raw(pkt))
    ps.close()


def deaf(on):
    """The host's stack drops what the board sends while on."""
    subprocess.run(["ip", "route", "add" if on else "del", "blackhole", BOARD + "/32"],
                   check=True)


def serve(srv, port, sniffer, result):
    try:
        srv.settimeout(90)
        c, _ = srv.accept()
        c.settimeout(90)
        c.sendall(b"g")
        deaf(True)
        sniffer.deaf_at[port] = time.time()
        quoted = sniffer.wait(port, 30)
        if quoted is None:
            result["error"] = "no full-sized segment sent again to port %d " \
                "(%d frames dropped by the capture)" % (port, sniffer.drops())
        else:
            sniffer.icmp_at[port] = time.time()
            frag_needed(srv.getsockname()[0], quoted)
            result["icmp_at"] = sniffer.icmp_at[port]
            # Deaf until the board's timer has run on the message.
            result["applied_at"] = sniffer.wait_after(port, 30)
            if result["applied_at"] is None:
                result["error"] = "nothing within %d bytes sent to port %d after the message" % \
                    (MTU, port)
        deaf(False)
        data = bytearray()
        while True:
            b = c.recv(65536)
            if not b:
                break
            data += b
        result["data"] = bytes(data)
        c.sendall(b"thanks")
        c.close()
    except (OSError, subprocess.CalledProcessError) as e:
        result["error"] = str(e)
        subprocess.run(["ip", "route", "del", "blackhole", BOARD + "/32"], capture_output=True)


def run(tmp, disk):
    pcap = os.path.join(tmp, "tap.pcap")
    brd = board.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--tap", TAP,
                       "--mac", MAC, "--realtime", "--quiet-end", "60"], 300)
    cap = None
    try:
        link.tap_adopt(TAP, ("10.9.2.1/24", "10.9.2.3/24"))
        for conf in ("all", TAP):
            with open("/proc/sys/net/ipv4/conf/%s/rp_filter" % conf, "w") as f:
                f.write("1")
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        sniffer = Sniffer()
        results = {}
        servers = []
        for addr, port in (("10.9.2.1", 7010), ("10.9.2.3", 7011)):
            srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            srv.bind((addr, port))
            srv.listen(1)
            servers.append((srv, port))
        for srv, port in servers:
            results[port] = {}
            serve(srv, port, sniffer, results[port])
            srv.close()
        if not brd.wait_for("pmtu: done", 120):
            failures.append("the board did not finish")
        sniffer.stop = True
        want = fnv1a(inet.prog_stream(11, TOTAL))
        for name, port in (("ipv4", 7010), ("dual", 7011)):
            r = results[port]
            if "error" in r:
                failures.append("%s: %s" % (name, r["error"]))
            data = r.get("data", b"")
            if len(data) != TOTAL or fnv1a(data) != want:
                failures.append("%s: host read %d bytes, digest %08x, wanted %08x" %
                                (name, len(data), fnv1a(data), want))
            for k, v in ((" connect", "0"), (" go", "1"), (" sent", str(TOTAL)),
                         (" sent digest", "%08x" % want), (" received", "6")):
                got = brd.value(name + k)
                if got != v:
                    failures.append("%s%s: %r, wanted %r" % (name, k, got, v))
        if "dual: v6only refused" in brd.text():
            failures.append("the dual socket's IPV6_V6ONLY 0 was refused")
        if cap is not None:
            cap.stop()
            cap = None
            frm = "eth.src == %s && ip.src == %s && tcp" % (MAC, BOARD)
            if not capture.read(pcap, frm):
                failures.append("tshark saw no TCP from the board")
            bad = capture.read(pcap, frm + " && tcp.checksum.status != 1")
            if bad:
                failures.append("board segments with bad checksums:\n" + bad[:2000])
            malformed = capture.read(pcap, "(_ws.malformed || _ws.expert.severity == error) && !icmp",
                                     extra=capture.as_data(7010, 7011))
            if malformed:
                failures.append("malformed frames:\n" + malformed[:2000])
            for name, port in (("ipv4", 7010), ("dual", 7011)):
                at = results[port].get("icmp_at")
                applied = results[port].get("applied_at")
                if at is None or applied is None:
                    continue
                data = frm + " && tcp.dstport == %d && tcp.len > 0" % port
                rows = [r.split("\t") for r in
                        capture.read(pcap, data, ["frame.time_epoch", "ip.len", "tcp.len",
                                            "ip.flags.df"]).splitlines()]
                before = [r for r in rows if float(r[0]) < at]
                after = [r for r in rows if float(r[0]) > applied - 0.001]
                if not any(r[1] == "1500" and r[3] in ("1", "True") for r in before):
                    failures.append("%s: no 1,500-byte don't-fragment segment before the "
                                    "message: %r" % (name, before[:5]))
                over = [r for r in after if int(r[1]) > MTU]
                if over:
                    failures.append("%s: segments above %d bytes after the message: %r" %
                                    (name, MTU, over[:5]))
                if not any(r[2] == "948" for r in after):
                    failures.append("%s: no full 948-byte segments after the message: %r" %
                                    (name, sorted({r[2] for r in after})[:20]))
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        brd.finish()
        if cap is not None:
            cap.stop(0)
    if failures:
        failures.extend(brd.report())


with tempfile.TemporaryDirectory() as tmp:
    run(tmp, image.ffs_disk(tmp, mkffs, prog))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
