#!/usr/bin/env python3
"""An 802.11b PC Card on the booted TWINTAIL joins a host peer's network:
the board boots with the Prism card model in socket 0 and a root card in
socket 1, its air linked to a scapy access point ("zorvex", channel 6,
10.79.0.1, answering ARP and ICMP echo) beside another network on
channel 11; /sbin/init (tests/dev/usb/wlan_usb_prog.c built for wi0)
names the network, brings wi0 up, pings through the air and reads the
BSSID. The card's firmware scans, authenticates and associates by
itself; tshark reads the air's radiotap capture: nothing malformed, the
join in order (probe, authentication, association), the echo requests
going to the distribution system and the replies coming from it, on
2437 MHz. The program also captures on wi0's radiotap tap (link type
127) while it pings; tshark reads that capture too: the driver's
radiotap headers (flags, rate and channel on what it sends, and the
signal and noise on what it receives) before 802.11 frames carrying
the echoes.

A second run does the same with WEP: the access point takes only frames
sealed with a 40-bit key and seals its own; the program sets the key
(WEPPROGRAM) and the card's firmware seals and opens the data frames,
which tshark finds protected on the air.

Two more runs (TCPPROGRAM in the open, TCPWEPPROGRAM with the key; root
and /dev/net/tun, in a network namespace of the test's own) bridge the
access point to a TAP, so the host's own stack answers the pings and
sends a TCP stream that the board echoes: its sha256 must come back
unchanged.

    wi_air_board_test.py IMAGE PROGRAM WEPPROGRAM TCPPROGRAM TCPWEPPROGRAM MKROOTIMG IMAGES_DIR
"""
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
import hostpeer  # noqa: E402
from hostpeer import link, ns  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy")

image, program, wepprogram, tcpprogram, tcpwepprogram, mkroot, images = sys.argv[1:8]
AP = "02:00:00:00:b0:06"
STA = "02:00:86:38:40:01"
LINES = ["wi0: 802.11 address 02:00:86:38:40:01", "wi nwid: 0", "wi aifaddr: 0", "wi up: 0",
         "wi bpf setif: 0", "wi bpf radiotap: 0",
         "wi first ping: 0", "wi ping 1472: 0", "wi bssid: 2 0 0 0 176 6", "wi ierrors: 0",
         "wi oerrors: 0", "wi: done"]
TAP, TOTAL = "zwi0", 1 << 18


def air(cap, wep):
    bad = []
    keys = []
    if wep:
        keys = ["-o", "wlan.enable_decryption:TRUE", "-o", "uat:80211_keys:\"wep\",\"%s\""
                % wep.hex()]
    t = subprocess.run(["tshark", "-r", cap] + keys + ["-T", "fields", "-E", "separator=|",
                        "-e", "wlan.fc.type_subtype", "-e", "wlan.sa", "-e", "radiotap.channel.freq",
                        "-e", "icmp.type", "-e", "wlan.fc.ds", "-e", "_ws.malformed",
                        "-e", "wlan.fc.protected"],
                       capture_output=True, text=True, timeout=120)
    rows = [r.split("|") for r in t.stdout.splitlines()]
    if t.returncode != 0 or not rows:
        return ["tshark: %s" % t.stderr[-1000:]]
    if any(r[5] for r in rows):
        bad.append("malformed frames in the capture")
    from_sta = [r for r in rows if r[1] == STA]
    seen = []
    for r in from_sta:
        st = int(r[0], 0) if r[0] else -1
        if st in (4, 11, 0) and st not in seen:
            seen.append(st)
    if seen[:3] != [4, 11, 0]:
        bad.append("the station's join out of order: %r" % seen)
    echo = [r for r in from_sta if r[3] == "8"]
    replies = [r for r in rows if r[1] == AP and r[3] == "0"]
    if not echo or not replies:
        bad.append("no echo requests (%d) or replies (%d) on the air" % (len(echo), len(replies)))
    if any(r[2] != "2437" for r in echo + replies):
        bad.append("echo traffic off channel 6")
    # To the distribution system (1), from it (2).
    if any(int(r[4], 0) != 1 for r in echo) or any(int(r[4], 0) != 2 for r in replies):
        bad.append("echo traffic with the wrong DS bits")
    # Sealed with WEP exactly when the network asks it.
    if any((r[6] in ("1", "True")) != bool(wep) for r in echo + replies):
        bad.append("echo traffic %s" % ("in the clear" if wep else "sealed"))
    return bad


def tap(out, d, wep):
    """The program's capture on wi0's radiotap tap, read by tshark."""
    data = bytes.fromhex("".join(l[8:].strip() for l in out.splitlines()
                                 if l.startswith("hex bpf ")))
    frames = []
    off = 0
    while off + 18 <= len(data):
        sec, usec, caplen, datalen, hl = struct.unpack_from("<IIIIH", data, off)
        frames.append(data[off + hl:off + hl + caplen])
        off = (off + hl + caplen + 3) & ~3
    cap = os.path.join(d, "wi0.pcap")
    with open(cap, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 127))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", i, 0, len(fr), len(fr)))
            f.write(fr)
    t = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-E", "separator=|",
                        "-e", "radiotap.present.word", "-e", "radiotap.channel.freq",
                        "-e", "icmp.type", "-e", "wlan.fc.ds", "-e", "radiotap.dbm_antsignal",
                        "-e", "radiotap.db_antsignal", "-e", "radiotap.datarate",
                        "-e", "_ws.malformed", "-e", "wlan.sa", "-e", "wlan.fc.protected"],
                       capture_output=True, text=True, timeout=120)
    rows = [r.split("|") for r in t.stdout.splitlines()]
    if t.returncode != 0 or not rows:
        return ["tshark on the tap: %s (%d frames)" % (t.stderr[-1000:], len(frames))]
    if wep:
        # What the driver hands the firmware to seal: marked protected,
        # still in the clear, so tshark reads no echo in it.
        for r in rows:
            if r[8] == STA and r[9] in ("1", "True"):
                r[2] = "8"
                r[7] = ""
    bad = []
    if any(r[7] for r in rows):
        bad.append("malformed frames on the tap")
    sent = [r for r in rows if r[2] == "8"]
    got = [r for r in rows if r[2] == "0"]
    if not sent or not got:
        bad.append("the tap lacks echoes: %d sent, %d received" % (len(sent), len(got)))
    if any(int(r[0], 0) != 0x0000000E for r in sent):
        bad.append("sent frames' radiotap fields: %r" % sent)
    if any(int(r[0], 0) != 0x0000300E or not r[5] for r in got):
        bad.append("received frames' radiotap fields: %r" % got)
    if any(r[1] != "2437" or not r[6] for r in sent + got):
        bad.append("tap frames off channel 6 or without a rate: %r" % (sent + got))
    if any(int(r[3], 0) != 1 for r in sent) or any(int(r[3], 0) != 2 for r in got):
        bad.append("tap frames with the wrong DS bits")
    return bad


class Streamer:
    """The host's end: a listener the board connects to, a random
    stream sent and what comes back kept."""

    def __init__(self):
        self.data = os.urandom(TOTAL)
        self.got = []
        self.error = None
        self.lst = socket.socket()
        self.lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lst.bind(("10.79.0.1", 7003))
        self.lst.listen(1)
        self.lst.settimeout(400)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            c, _ = self.lst.accept()
            c.settimeout(400)
            t = threading.Thread(target=self._drain, args=(c,), daemon=True)
            t.start()
            c.sendall(self.data)
            # Closed once all of it came back, so the board's close finds
            # nothing of its own still unsent.
            t.join()
            c.close()
        except OSError as e:
            self.error = repr(e)

    def _drain(self, c):
        try:
            n = 0
            while n < TOTAL:
                b = c.recv(65536)
                if not b:
                    break
                self.got.append(b)
                n += len(b)
        except OSError as e:
            self.error = repr(e)

    def check(self):
        self.lst.close()
        self.thread.join(30)
        got = b"".join(self.got)
        if hashlib.sha256(got).digest() != hashlib.sha256(self.data).digest():
            return ["echoed stream differs (%d of %d bytes, %s)" % (len(got), TOTAL, self.error)]
        return []


TAP_FD = []


def bridge_tap():
    """The access point's own stack, with its address, behind it."""
    if not TAP_FD:
        link.sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
        with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % TAP, "w") as f:
            f.write("1")
        link.sh("ip", "link", "set", TAP, "address", AP)
        link.sh("ip", "addr", "add", "10.79.0.1/24", "dev", TAP)
        link.sh("ip", "link", "set", TAP, "up")
        TAP_FD.append(link.tap_open(TAP))
    return TAP_FD[0]


def run(prog, wep, tag, bridged=False):
    bad = []
    d = os.path.join(images, tag)
    os.makedirs(d)
    root = os.path.join(d, "root.img")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    sock = os.path.join(d, "air.sock")
    cap = os.path.join(d, "air.pcap")
    peer = wlan.AirPeer(sock)
    ap = peer.access_point(AP, "zorvex", channel=6, ip=None if bridged else "10.79.0.1", wep=wep)
    peer.access_point("02:00:00:00:b0:0b", "other", channel=11)
    streamer = None
    if bridged:
        peer.bridge(ap, bridge_tap())
        streamer = Streamer()
    peer.start()
    try:
        opts = ["--board-opt", "pccard=0=wi:prism,1=ata:" + root]
        p = subprocess.run([image, *opts, "--quiet-end", "60", "--wlan-peer", sock,
                            "--wlan-pcap", cap],
                           input=b"wd0e\n\n\n\n", capture_output=True, timeout=400)
    finally:
        peer.stop()
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if peer.error:
        bad.append("the peer failed: " + peer.error)
    extra = (["wi nwkey: 0"] if wep else []) + \
        (["wi tcp connect: 0", "wi tcp echoed: %d" % TOTAL] if bridged else [])
    if streamer:
        bad += streamer.check()
    for line in LINES + extra:
        if line + "\n" not in out:
            bad.append("missing %r" % line)
    if "panic" in out:
        bad.append("a panic")
    bad += air(cap, wep)
    bad += tap(out, d, wep)
    if bad:
        bad = ["%s: %s" % (tag, b) for b in bad]
        bad.append("--- console (%s) ---\n%s%s" % (tag, out, p.stderr.decode(errors="replace")[-2000:]))
    return bad


shutil.rmtree(images, ignore_errors=True)
os.makedirs(images)
failures = run(program, None, "open") + run(wepprogram, b"zvx01", "wep")
if ns.try_enter_here():
    failures += run(tcpprogram, None, "tcp", bridged=True)
    failures += run(tcpwepprogram, b"zvx01", "tcp-wep", bridged=True)
else:
    print("the run through the host's stack needs root and /dev/net/tun")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
