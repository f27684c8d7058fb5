#!/usr/bin/env python3
"""TCP over IPv6 against the host's own stack: the board boots with its
Ethernet port on a TAP in a network namespace of this test's own (root
only; skips otherwise); /sbin/init is tests/netinet6/tcp6_tap_prog.c and
mvgbe0 holds 2001:db8:1::2/64, the host 2001:db8:1::1/64. Checked:

- the host connects to the board's [::]:7001, sends 1 MiB and shuts its
  side; the board reads it intact (digest) and answers with 1 MiB of its
  own, which the host reads intact to the end of the stream;
- the board connects to the host's [2001:db8:1::1]:7002, sends 1 MiB
  which arrives intact, and reads the host's answer;
- a Packet Too Big of 1,280 sent (scapy) for the host's first connection
  before its data: every data segment the board sends the host afterwards
  fits 1,280 bytes, the full ones carrying 1,208 (1,280 less 60 bytes of
  headers and 12 of timestamps);
- a connection to the host's closed port 7003 is refused (the host's
  reset becomes ECONNREFUSED);
- tshark: every TCP checksum of the board's segments good, nothing
  malformed, the board's SYN and SYN|ACK announce an MSS of 1,440 (the
  1,500-byte link less 60 bytes of headers), and the board never sends
  a segment larger than the link.

    tcp6_tap_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TAP = "ztap0"
MAC = "00:11:22:33:44:55"
BOARD = "2001:db8:1::2"
HOST = "2001:db8:1::1"
TOTAL = 1 << 20

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
ns.enter_here()
for knob in ("all", "default"):
    for name, value in (("disable_ipv6", "0"), ("accept_dad", "0"), ("router_solicitations", "0")):
        with open("/proc/sys/net/ipv6/conf/%s/%s" % (knob, name), "w") as f:
            f.write(value)

failures = []


from hostpeer.fnv import fnv1a  # noqa: E402


def boot(disk):
    return hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--tap", TAP,
                         "--mac", MAC, "--realtime", "--quiet-end", "60"], 300)


def tap_up():
    link.tap_adopt(TAP)


def start_capture(pcap):
    return capture.Capture(TAP, pcap) if capture.have_tshark() else None


def stop_capture(cap):
    if cap is not None:
        cap.stop()


def tshark(pcap, flt, fields=None):
    # The test's ports carry random bytes.
    return capture.read(pcap, flt, fields, extra=capture.as_data(7001, 7003))


def packet_too_big(hostport, mtu):
    """An ICMPv6 Packet Too Big from the host to the board, quoting a
    segment of the board's port 7001 to hostport; False without scapy."""
    try:
        sys.path.append("/usr/lib/python3/dist-packages")
        from scapy.all import IPv6, TCP, Ether, ICMPv6PacketTooBig, raw  # noqa: E402
    except ImportError:
        return False
    link = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True).stdout
    ours = link.split("link/ether ")[1].split()[0]
    quoted = IPv6(src=BOARD, dst=HOST) / TCP(sport=7001, dport=hostport, flags="A") / (b"x" * 1380)
    pkt = Ether(src=ours, dst=MAC) / IPv6(src=HOST, dst=BOARD) / ICMPv6PacketTooBig(mtu=mtu) / \
        raw(quoted)[:1232]
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    ps.bind((TAP, 0))
    ps.send(raw(pkt))
    ps.close()
    return True


def host_serve(srv, result):
    """The host's end of the board's connection: read to the end, answer."""
    try:
        srv.settimeout(60)
        c, _ = srv.accept()
        c.settimeout(60)
        data = bytearray()
        while True:
            b = c.recv(65536)
            if not b:
                break
            data += b
        result["len"] = len(data)
        result["digest"] = "%08x" % fnv1a(data)
        c.sendall(b"thanks")
        c.close()
    except OSError as e:
        result["error"] = str(e)


def run(tmp, disk):
    pcap = os.path.join(tmp, "tap.pcap")
    board = boot(disk)
    cap = None
    try:
        tap_up()
        subprocess.run(["ip", "-6", "addr", "add", HOST + "/64", "dev", TAP, "nodad"], check=True)
        cap = start_capture(pcap)
        srv = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind((HOST, 7002))
        srv.listen(1)
        served = {}
        t = threading.Thread(target=host_serve, args=(srv, served), daemon=True)
        t.start()
        if not board.wait_for("tcp6: listening", 60):
            raise RuntimeError("the board never listened")
        # The board's address answers once its DAD is over.
        s = None
        for _ in range(40):
            s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            s.settimeout(1)
            try:
                s.connect((BOARD, 7001))
                break
            except OSError:
                s.close()
                s = None
                time.sleep(0.5)
        if s is None:
            raise RuntimeError("could not connect to the board's port 7001")
        s.settimeout(60)
        ptb = packet_too_big(s.getsockname()[1], 1280)
        time.sleep(0.3)
        up = os.urandom(TOTAL)
        s.sendall(up)
        s.shutdown(socket.SHUT_WR)
        down = bytearray()
        while True:
            b = s.recv(65536)
            if not b:
                break
            down += b
        s.close()
        if not board.wait_for("tcp6: done", 120):
            failures.append("the board did not finish")
        t.join(30)
        srv.close()
        want = {
            "server received": str(TOTAL), "server digest": "%08x" % fnv1a(up),
            "server sent": str(TOTAL), "server sent digest": "%08x" % fnv1a(down),
            "client connect": "0", "client sent": str(TOTAL),
            "client sent digest": served.get("digest"), "client received": "6",
            "client digest": "%08x" % fnv1a(b"thanks"), "connect to a closed host port": "61",
            "peer is the host": "1", "accepted maxseg": "1440",
        }
        for k, v in want.items():
            got = board.value(k)
            if got != v:
                failures.append("%s: %r, wanted %r" % (k, got, v))
        if len(down) != TOTAL:
            failures.append("host read %d bytes from the board" % len(down))
        if served.get("len") != TOTAL:
            failures.append("host's server: %r" % served)
        stop_capture(cap)
        cap = None
        if os.path.exists(pcap):
            # The board's own frames (a Packet Too Big quotes its headers).
            frm = "eth.src == %s && ipv6.src == %s && tcp && !icmpv6" % (MAC, BOARD)
            if not tshark(pcap, frm):
                failures.append("tshark saw no TCP from the board")
            bad = tshark(pcap, frm + " && tcp.checksum.status != 1")
            if bad:
                failures.append("board segments with bad checksums:\n" + bad[:2000])
            # The host's Packet Too Big quotes a cut segment on purpose.
            malformed = tshark(pcap, "(_ws.malformed || _ws.expert.severity == error) && "
                               "!icmpv6.type == 2")
            if malformed:
                failures.append("malformed frames:\n" + malformed[:2000])
            mss = set(tshark(pcap, frm + " && tcp.flags.syn == 1",
                             ["tcp.options.mss_val"]).split())
            if mss != {"1440"}:
                failures.append("board's SYN MSS: %r" % mss)
            big = tshark(pcap, frm + " && frame.len > 1514")
            if big:
                failures.append("board frames above the link MTU:\n" + big[:1000])
            if ptb:
                over = tshark(pcap, frm + " && tcp.len > 0 && ipv6.plen > 1240")
                if over:
                    failures.append("board segments above 1,280 after the Packet Too Big:\n" +
                                    over[:1500])
                sizes = set(tshark(pcap, frm + " && tcp.srcport == 7001 && tcp.len > 0",
                                   ["tcp.len"]).split())
                if "1208" not in sizes:
                    failures.append("no full 1,208-byte segments after the Packet Too Big: %r"
                                    % sorted(sizes)[:20])
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        board.finish()
        stop_capture(cap)
    if failures:
        failures.append("--- console ---\n" + board.text()[-5000:])


with tempfile.TemporaryDirectory() as tmp:
    run(tmp, image.ffs_disk(tmp, mkffs, prog))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
