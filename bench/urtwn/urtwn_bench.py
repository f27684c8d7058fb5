#!/usr/bin/env python3
"""UDP from an ARM program on the booted DE2120 to the host through the
RTL8188CUS model and the simulated air, against the same program over
mvgbe0 (the port model's cable a TAP) in the same run, in a network
namespace of this script's own. The program (tests/dev/usb/wlan_usb_prog.c
with UDP_SEND) joins the emulated access point (tests/tools/hostpeer/
wlan.py), which bridges its data to a TAP holding the host's 10.79.0.1,
or gives mvgbe0 10.9.0.2 beside the host's 10.9.0.1; then it sends
1,472-byte datagrams to the host's port 7004 as fast as the interface
takes them. The host counts what arrives, timed from the first datagram
to the last. The model's control transfers by the driver's phase (up to
the first frame sent, scanning and joining, then a second while linked)
go to standard error. Medians of RUNS runs. Needs root, /dev/net/tun and
scapy.

    urtwn_bench.py IMAGE URTWN_PROG GBE_PROG MKFFS [RUNS]
"""

import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import LIMIT, host_namespace, line, repeated, skipped  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
from hostpeer import image, link  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    skipped("urtwn_udp", "needs scapy")
    sys.exit(0)

AP, WL_TAP, GBE_TAP = "02:00:00:00:b0:06", "zbrtw", "zbrtg"
FW = "/libdata/firmware/if_urtwn/rtl8192cfw.bin"
CONTROLS = re.compile(r"urtwn: control transfers: (\d+) to the first frame sent, (\d+) scanning "
                      r"and joining, (\d+) linked over ([0-9.]+) s \(([0-9.]+) a second\)")


class Counter:
    """1,472-byte datagrams on HOST's port 7004 until a short one, which
    is answered on the sender's port 7005, or until stopped."""
    def __init__(self, host):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.s.bind((host, 7004))
        self.s.settimeout(0.5)
        self.n, self.first, self.last, self.stop = 0, None, None, False
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        while not self.stop:
            try:
                d, who = self.s.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            now = time.monotonic()
            if len(d) < 1472:
                self.s.sendto(b"k", (who[0], 7005))
                continue
            self.n += 1
            self.first = self.first or now
            self.last = now

    def rate(self):
        """Datagrams a second from the first to the last and its seconds,
        or None for fewer than two."""
        self.stop = True
        self.t.join(5)
        self.s.close()
        sys.stderr.write("urtwn_udp: %d datagrams arrived in %.3f s\n"
                         % (self.n, (self.last - self.first) if self.n else 0))
        if self.n < 2:
            return None
        return (self.n - 1) / (self.last - self.first), self.last - self.first


def boot(argv, tag, host):
    """The rate at HOST (and its seconds) of the program on a board booted from ARGV, its
    console's "TAG udp sent" checked, and the model's standard error."""
    c = Counter(host)
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    rate = c.rate()
    m = re.search(r"%s udp sent: (\d+)\n" % tag, out)
    if rate is None or m is None or int(m.group(1)) == 0:
        sys.stderr.write(out[-3000:] + err[-1000:])
        return None, err
    return rate, err


def main():
    img, wl_prog, gbe_prog, mkffs = [os.path.abspath(a) for a in sys.argv[1:5]]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
    host_namespace("bench_urtwn_udp")
    link.tap_make(GBE_TAP, ["10.9.0.1/24"])
    link.sh("ip", "tuntap", "add", "dev", WL_TAP, "mode", "tap")
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % WL_TAP, "w") as f:
        f.write("1")
    link.sh("ip", "link", "set", WL_TAP, "address", AP)
    link.sh("ip", "addr", "add", "10.79.0.1/24", "dev", WL_TAP)
    link.sh("ip", "link", "set", WL_TAP, "up")
    tapfd = link.tap_open(WL_TAP)
    controls = []
    # The sending is quiet on the console for longer than the default.
    board = [img, "--realtime", "--quiet-end", "120"]
    with tempfile.TemporaryDirectory() as tmp:
        # Any code behind the 32-byte header naming the chip family.
        fw = os.path.join(tmp, "rtl8192cfw.bin")
        with open(fw, "wb") as f:
            f.write(struct.pack("<H", 0x88c1) + bytes(30) +
                    bytes((i * 11 + 5) & 0xff for i in range(4097)))
        wl_disk = image.ffs_disk(tmp, mkffs, wl_prog, files=[(FW, fw)], name="wl.img")
        gbe_disk = image.ffs_disk(tmp, mkffs, gbe_prog, name="gbe.img")
        sock = os.path.join(tmp, "air.sock")

        def one():
            peer = wlan.AirPeer(sock)
            peer.bridge(peer.access_point(AP, "zorvex", channel=6), tapfd)
            peer.start()
            try:
                wl, err = boot(board + ["--disk", wl_disk, "--usb", "0.1=urtwn",
                                        "--wlan-peer", sock], "urtwn", "10.79.0.1")
            finally:
                peer.stop()
            m = CONTROLS.search(err)
            if m is None:
                sys.stderr.write("urtwn_udp: no control transfer counts from the model\n")
                return None
            controls.append([float(x) for x in m.groups()])
            gbe, _ = boot(board + ["--disk", gbe_disk, "--tap", GBE_TAP], "mvgbe", "10.9.0.1")
            return None if None in (wl, gbe) else [wl[0], gbe[0], wl[1], gbe[1]]
        wl_r, gbe_r, wl_s, gbe_s = repeated(runs, one, "bench_urtwn_udp")
    c = sorted(controls, key=lambda r: r[4])[len(controls) // 2]
    sys.stderr.write("urtwn_udp: control transfers: %d to the first frame sent, %d scanning and "
                     "joining, %.1f a second linked (%d over %.1f s)\n"
                     % (c[0], c[1], c[4], c[2], c[3]))
    line("urtwn_udp UDP 1,472-byte datagrams ARM -> host, urtwn0 through the emulated access "
         "point", wl_r, "mvgbe0 over the TAP", gbe_r, "datagrams/s",
         unlike="an 802.11g radio through a host-side access point handling each frame against "
         "a gigabit port", phases=[("urtwn0", wl_s), ("mvgbe0 over the TAP", gbe_s)])


main()
