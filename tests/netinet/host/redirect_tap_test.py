#!/usr/bin/env python3
"""A host redirect against a connected TCP socket: the board boots with its
Ethernet port on a TAP in a network namespace of this test's own (root
only; skips otherwise), /sbin/init is tests/netinet/redirect_prog.c. The
board reaches 10.9.0.1 (the host's, on its loopback) through gateway G
(the TAP's address); once the first segment is in, scapy sends the board an
ICMP host redirect from G naming G' (a macvlan on the TAP, a link address of
its own). The next segment reaches G' (the host's counters of G''s
unicast frames: none before the redirect, some after), and the board's
routing dump shows the dynamic host route through G'.

    redirect_tap_test.py BUILD_DIR PROGRAM MKFFS
"""

import json
import os
import socket
import subprocess
import sys
import tempfile

SKIP = 77
TAP, G, G2, BOARD, DST = "ztap2", "10.77.0.1", "10.77.0.3", "10.77.0.2", "10.9.0.1"
MAC = "02:5a:56:00:00:01"
G2MAC = "02:00:00:00:0a:03"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import image, link, ns  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
try:
    sys.path.append("/usr/lib/python3/dist-packages")
    from scapy.all import IP, ICMP, TCP, Ether, raw  # noqa: E402
except ImportError:
    print("skipped: needs scapy")
    sys.exit(SKIP)
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")


def knob(path, value):
    with open("/proc/sys/net/ipv4/" + path, "w") as f:
        f.write(value)


def unicast_to_g2():
    st = json.loads(subprocess.run(["ip", "-s", "-j", "link", "show", "zg2"], capture_output=True,
                                   text=True, check=True).stdout)[0]["stats64"]["rx"]
    return st["packets"] - st["multicast"]


def redirect(ours, sport):
    """An ICMP host redirect from G naming G', quoting the board's segment."""
    quoted = raw(IP(src=BOARD, dst=DST) / TCP(sport=sport, dport=7100))[:28]
    pkt = Ether(src=ours, dst=MAC) / IP(src=G, dst=BOARD) / ICMP(type=5, code=1, gw=G2) / quoted
    ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    ps.bind((TAP, 0))
    ps.send(raw(pkt))
    ps.close()


failures = []
with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "60"], 240)
    conn = None
    g2 = []
    try:
        # G and G' each answer and ask for their own addresses alone.
        for dev in ("all", "default"):
            knob("conf/%s/arp_ignore" % dev, "1")
            knob("conf/%s/arp_announce" % dev, "2")
            knob("conf/%s/rp_filter" % dev, "0")
            knob("conf/%s/send_redirects" % dev, "0")
        link.tap_adopt(TAP, [G + "/24"])
        link.sh("ip", "link", "add", "zg2", "link", TAP, "address", G2MAC, "type", "macvlan",
                "mode", "bridge")
        link.sh("ip", "addr", "add", G2 + "/32", "dev", "zg2")
        link.sh("ip", "link", "set", "zg2", "up")
        link.sh("ip", "addr", "add", DST + "/32", "dev", "lo")
        link.sh("ip", "link", "set", "lo", "up")
        for dev in (TAP, "zg2"):
            knob("conf/%s/arp_ignore" % dev, "1")
            knob("conf/%s/arp_announce" % dev, "2")
            knob("conf/%s/rp_filter" % dev, "0")
        ours = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True,
                              text=True).stdout.split("link/ether ")[1].split()[0]
        srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        srv.bind((DST, 7100))
        srv.listen(1)
        srv.settimeout(60)
        if not board.wait_for("redirect: ready", 60):
            raise RuntimeError("the board never got ready")
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.sendto(b"go", (BOARD, 7000))
        u.close()
        conn, peer = srv.accept()
        conn.settimeout(30)
        if conn.recv(16) != b"one":
            raise RuntimeError("no first segment")
        g2.append(unicast_to_g2())
        redirect(bytes.fromhex(ours.replace(":", "")), peer[1])
        conn.sendall(b"go")
        if conn.recv(16) != b"two":
            raise RuntimeError("no second segment")
        g2.append(unicast_to_g2())
        conn.sendall(b"end")
        if not board.wait_for("redirect: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        if conn is not None:
            conn.close()
        board.finish(30)
    text = board.text()
    for want in ("redirect aifaddr: 0", "redirect route add: 0", "redirect host ready: 2",
                 "redirect connect: 0",
                 "redirect send one: 3", "redirect go: 0", "redirect send two: 3",
                 "redirect end: 0",
                 "route to 10.9.0.1: host dynamic gateway via " + G2):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    # The macvlan takes the frames sent to its link address alone (and
    # broadcasts, which it counts as multicast).
    if len(g2) != 2 or g2[0] != 0 or g2[1] < 1:
        failures.append("frames to G' before the redirect, after the next segment: %r" % g2)
    if failures:
        failures.extend(board.report(6000))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
