#!/usr/bin/env python3
"""A radio PC Card on the booted TWINTAIL carries the host's own TCP: in
a network namespace of the test's own, a TAP holds the host's 10.79.0.1
behind the card's peer (for an and awi the scapy access point "zorvex"
on channel 6 bridges its data to it; the ray and cnw card models have
the TAP as the other station of their air), so the host's stack answers
the card's pings and sends a random stream that /sbin/init
(tests/dev/usb/wlan_usb_prog.c built for the card with TCP) echoes
back: its sha256 must come back unchanged. With "sink" the program (built
with TCP_SINK too) only reads a 1 MiB one-way stream the host half-closes,
and its one-byte answer must reach the host. Needs root, /dev/net/tun
and, for an and awi, scapy.

    radio_tcp_board_test.py CARD TAG IMAGE PROGRAM MKROOTIMG IMAGES_DIR [sink]
"""
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
import hostpeer  # noqa: E402
from hostpeer import link, ns  # noqa: E402

card, tag, image, program, mkroot, images = sys.argv[1:7]
# The cards whose model has the TAP as its air's other station.
TAPPED = {"ray": "ray-tap", "cnw": "cnw-tap"}
if card not in TAPPED:
    try:
        from hostpeer import wlan  # noqa: E402
    except ImportError:
        hostpeer.skip("needs scapy")
SINK = sys.argv[7:8] == ["sink"]
AP, TAP, TOTAL = "02:00:00:00:b0:06", "zr" + tag, 1 << 20 if SINK else 1 << 18

if not ns.try_enter_here():
    hostpeer.skip("needs root and /dev/net/tun")

link.sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % TAP, "w") as f:
    f.write("1")
link.sh("ip", "link", "set", TAP, "address", AP)
link.sh("ip", "addr", "add", "10.79.0.1/24", "dev", TAP)
link.sh("ip", "link", "set", TAP, "up")
tapfd = link.tap_open(TAP) if card not in TAPPED else None

data, got, errors = os.urandom(TOTAL), [], []
lst = socket.socket()
lst.bind(("10.79.0.1", 7003))
lst.listen(1)
lst.settimeout(400)


def drain(c):
    n = 0
    try:
        while n < TOTAL:
            b = c.recv(65536)
            if not b:
                break
            got.append(b)
            n += len(b)
    except OSError as e:
        errors.append(repr(e))


def serve():
    try:
        c, _ = lst.accept()
        c.settimeout(400)
        if SINK:
            c.sendall(data)
            c.shutdown(socket.SHUT_WR)
            got.append(c.recv(1))
            c.close()
            return
        t = threading.Thread(target=drain, args=(c,), daemon=True)
        t.start()
        c.sendall(data)
        # Closed once all of it came back, so the board's close finds
        # nothing of its own still unsent.
        t.join()
        c.close()
    except OSError as e:
        errors.append(repr(e))


shutil.rmtree(images, ignore_errors=True)
os.makedirs(images)
root = os.path.join(images, "root.img")
subprocess.run([mkroot, root, program], check=True, capture_output=True)
argv = [image, "--quiet-end", "60", "--board-opt", "pccard=0=%s,1=ata:%s" % (card, root)]
peer = None
if card in TAPPED:
    argv += ["--board-opt", "%s=%s" % (TAPPED[card], TAP)]
else:
    sock = os.path.join(images, "air.sock")
    peer = wlan.AirPeer(sock)
    peer.bridge(peer.access_point(AP, "zorvex", channel=6), tapfd)
    argv += ["--wlan-peer", sock]
server = threading.Thread(target=serve, daemon=True)
server.start()
if peer:
    peer.start()
try:
    p = subprocess.run(argv, input=b"wd0e\n\n\n\n", capture_output=True, timeout=500)
finally:
    if peer:
        peer.stop()
lst.close()
server.join(30)
out = p.stdout.decode(errors="replace").replace("\r", "")

bad = []
if peer and peer.error:
    bad.append("the peer failed: " + peer.error)
echoed = b"".join(got)
if SINK and echoed != b"k":
    bad.append("the sink's answer never came (%r, %s)" % (echoed, errors))
if not SINK and hashlib.sha256(echoed).digest() != hashlib.sha256(data).digest():
    bad.append("echoed stream differs (%d of %d bytes, %s)" % (len(echoed), TOTAL, errors))
for line in ["%s first ping: 0" % tag, "%s ping 1472: 0" % tag, "%s tcp connect: 0" % tag,
             "%s tcp %s: %d" % (tag, "sunk" if SINK else "echoed", TOTAL), "%s: done" % tag] + \
        (["%s oerrors: 0" % tag] if SINK else []):
    if line + "\n" not in out:
        bad.append("missing %r" % line)
if "panic" in out:
    bad.append("a panic")
if bad:
    print("\n".join(bad))
    print("--- console ---\n%s%s" % (out, p.stderr.decode(errors="replace")[-2000:]))
    sys.exit(1)
shutil.rmtree(images, ignore_errors=True)
print("ok")
