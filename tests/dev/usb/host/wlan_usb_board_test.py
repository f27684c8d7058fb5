#!/usr/bin/env python3
"""A USB 802.11 adapter on the booted board joins a host peer's network:
the board boots zorvex-DE2120-wd0e with the KIND model (ural, rum or zyd) on USB port 0.1 and
its air linked to a scapy access point ("zorvex", channel 6, 10.79.0.1,
answering ARP and ICMP echo); /sbin/init (tests/dev/usb/wlan_usb_prog.c)
names the network, brings ral0 or rum0 up (rum0 first without its
microcode file, which fails and leaves it down, then with a file of
4n + 3 bytes the program writes; zyd0 uploads the firmware file the
image holds once the root is mounted, beside three adapters on a hub that
stay without an interface: one whose firmware file is missing, one of
release 0x4329, one with a radio of type 6; atu's adapter takes its
internal firmware by the download protocol and comes back as a new
device, which takes the external one, or attaches at once when its
firmware already runs; upgt0 downloads "upgt-gw3887" in escaped blocks
after the root mount, then reads its EEPROM through messages; without
the file it prints its three lines, and a version 1 device is refused),
otus0 loads "otus-init" and "otus-main" and reads its EEPROM by
commands, and without them prints "could not load init firmware"),
pings through the air and reads the BSSID (urtwn's model counts its
control transfers by the driver's phase: some up to the first frame,
some scanning and joining, some while linked) (ral0 also tries the
802.11 commands, notices and sysctl nodes: refused key lengths and values,
statistics cleared into a short buffer, a key read as root and
unprivileged, the node list's element size, inact_run). tshark reads the air's radiotap capture: nothing malformed, the
join in order (probe, authentication, association), the echo requests
and replies on 2437 MHz.

With WEPPROGRAM (the same program setting a key) the join and pings run
again under a 40-bit WEP key, the peer's access point sealing and opening
with it; tshark opens the echo frames with the key and finds them
protected. With CCMPPROGRAM too they run once more under a 128-bit CCMP
key 0, the peer sealing and opening with python3-cryptography's AES-CCM
and tshark opening the echoes with the key as a temporal key.

    wlan_usb_board_test.py KIND BUILD_DIR PROGRAM MKFFS [WEPPROGRAM [CCMPPROGRAM]]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
import hostpeer  # noqa: E402
from hostpeer import image  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy")

kind, build, prog, mkffs = sys.argv[1:5]
wepprog = sys.argv[5] if len(sys.argv) > 5 else None
ccmpprog = sys.argv[6] if len(sys.argv) > 6 else None
WEP_KEY = b"zvx01"
CCMP_KEY = b"zorvex-ccmp-key!"
AP = "02:00:00:00:b0:06"
# The models' EEPROM addresses.
STA = {"ural": "00:0c:43:25:70:01", "rum": "00:0c:43:25:73:01",
       "zyd": "00:02:72:12:15:01", "atu": "00:04:25:76:05:01",
       "upgt": "00:30:bd:70:50:01", "otus": "00:03:7f:91:70:01",
       "urtwn": "00:e0:4c:81:76:01"}[kind]
tag = {"ural": "ral", "rum": "rum", "zyd": "zyd", "atu": "atu", "upgt": "upgt",
       "otus": "otus", "urtwn": "urtwn"}[kind]

CONSOLE = {
    "ural": ["ral0 at uhub0 port 1", "ral0: MAC/BBP RT2570 (rev 0x04), RF RT2525e",
             "ral0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps", "ral aifaddr: 0", "ral up: 0",
             # The 802.11 commands and sysctl nodes from the program.
             # The scan's end, then the join: as a reassociation, since
             # the driver's state task drops the frame type it came with.
             "ral notices: 105 101 at 2 0 0 0 176 6",
             "ral nwkey lengths: EINVAL EINVAL EINVAL",
             "ral requests out of range: EINVAL EINVAL EINVAL 0 2346",
             "ral zstats into 100 bytes: 0 copied 25 kept 25 set before 1 left 0",
             "ral key set: 0", "ral key as root: 0 13 2158 4660",
             "ral key unprivileged: EPERM 0 0 0", "ral node list of size 0: EINVAL",
             "ral node list of 200: 0 whole 1 record 108", "ral inact_run 100: 0 0 90"],
    "rum": ["rum0 at uhub0 port 1",
            "rum0: MAC/BBP RT2573 (rev 0x2573a), RF RT2528, address 00:0c:43:25:73:01",
            "rum0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps",
            "rum0: failed loadfirmware of file rum-rt2573 (error 2)", "rum up: 0",
            "rum running without microcode: 0", "rum microcode written: 2051",
            "rum up again: 0", "rum running: 1", "rum aifaddr again: 0"],
    "zyd": ["zyd0 at uhub0 port 1",
            "zyd0: HMAC ZD1211B, FW 48.10, RF AL2230, PA 2, address 00:02:72:12:15:01",
            "zyd0: 11b rates: 1Mbps 2Mbps 5.5Mbps 11Mbps", "zyd aifaddr: 0", "zyd up: 0"],
    "atu": ["atu0 at uhub0 port 1", "atu0: MAC address 00:04:25:76:05:01",
            "atu aifaddr: 0", "atu up: 0"],
    "upgt": ["upgt0 at uhub0 port 1", "upgt0: address 00:30:bd:70:50:01",
             "upgt0: 11g rates: 1Mbps 2Mbps 5.5Mbps 11Mbps 6Mbps 9Mbps 12Mbps 18Mbps 24Mbps "
             "36Mbps 48Mbps 54Mbps", "upgt aifaddr: 0", "upgt up: 0",
             # A frame past the transfer buffer: dropped as an output
             # error, and output goes on.
             "upgt mtu 2290: 0", "upgt long frame sent: 0", "upgt ping after a long frame: 0"],
    "otus": ["otus0 at uhub0 port 1",
             "otus0: MAC/BBP AR9170, RF AR9101, MIMO 1T1R, address 00:03:7f:91:70:01",
             "otus aifaddr: 0", "otus up: 0"],
    "urtwn": ["urtwn0 at uhub0 port 1",
              "urtwn0: MAC/BB RTL8188CUS, RF 6052 1T1R, address 00:e0:4c:81:76:01",
              "urtwn0: 1 rx pipe, 2 tx pipes", "urtwn aifaddr: 0", "urtwn up: 0"],
}[kind] + [t % tag for t in (
    "%s nwid: 0", "%s first ping: 0", "%s ping 1472: 0",
    "%s bssid: 2 0 0 0 176 6", "%s ierrors: 0", "%s: done")]

FAULTS = ["%s0: could not transmit buffer: STALLED", "%s ierrors: 1", "%s oerrors: 1"]
# The adapters on the hub that stay without an interface (the messages
# name their units, which follow the hubs' order).
ZYD_UNATTACHED = ["failed to open firmware zyd-zd1211 (error=2)",
                  "device version mismatch: 0x4329 (only >= 43.30 supported)",
                  'sorry, radio "THETA" is not supported yet', "could not attach RF"]


def run(tmp, disk, spec, lines, check_air, more_usb=(), parts=(), absent=(), wep=None,
        ccmp=None):
    bad = []
    sock = os.path.join(tmp, "air.sock")
    cap = os.path.join(tmp, "air.pcap")
    peer = wlan.AirPeer(sock)
    peer.access_point(AP, "zorvex", channel=6, ip="10.79.0.1", wep=wep, ccmp=ccmp)
    peer.access_point("02:00:00:00:b0:0b", "other", channel=11)
    peer.start()
    try:
        p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                            "--usb", "0.1=" + spec, "--wlan-peer", sock, "--wlan-pcap", cap]
                           + [a for u in more_usb for a in ("--usb", u)],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=400)
    finally:
        peer.stop()
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0:
        bad.append("run: status %d %s" % (p.returncode, p.stderr.decode()[-2000:]))
    if peer.error:
        bad.append("the peer failed: " + peer.error)
    for line in lines:
        if line + "\n" not in out:
            bad.append("missing %r" % line)
    for line in absent:
        if line in out:
            bad.append("unexpected %r" % line)
    for part in parts:
        if part + "\n" not in out:
            bad.append("missing the end of a line %r" % part)
    if "hex bpf " in out:
        bad += tap(tmp, out)
    elif kind != "atu" and check_air and not (wep or ccmp):
        bad.append("no radiotap capture from the driver")
    if kind == "urtwn" and check_air:
        bad += controls(p.stderr.decode(errors="replace"))
    if kind == "zyd" and parts and out.count(" at uhub") < 5:
        bad.append("not every adapter reached its attach")
    if check_air:
        bad += air(cap, wep, ccmp)
    if bad:
        bad.append("--- console (%s) ---\n%s" % (spec, out))
    return bad


def tap(tmp, out):
    """The driver's radiotap tap (link type 127) over the 1,472-byte echo,
    read by tshark: nothing malformed, the reply on 2437 MHz."""
    data = bytes.fromhex("".join(l[8:] for l in out.splitlines() if l.startswith("hex bpf ")))
    frames, off = [], 0
    while off + 18 <= len(data):
        _, _, caplen, _, hl = struct.unpack_from("<IIIIH", data, off)
        frames.append(data[off + hl:off + hl + caplen])
        off = (off + hl + caplen + 3) & ~3
    cap = os.path.join(tmp, "tap.pcap")
    with open(cap, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 127))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", i, 0, len(fr), len(fr)) + fr)
    t = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-E", "separator=|",
                        "-e", "radiotap.channel.freq", "-e", "icmp.type", "-e", "_ws.malformed",
                        "-e", "wlan.sa"], capture_output=True, text=True, timeout=120)
    rows = [r.split("|") for r in t.stdout.splitlines()]
    if t.returncode != 0 or not rows:
        return ["tshark on the tap: %s (%d frames)" % (t.stderr[-1000:], len(frames))]
    if any(r[2] for r in rows):
        return ["malformed frames on the driver's radiotap tap"]
    if not any(r[1] == "0" and r[3] == AP and r[0] == "2437" for r in rows):
        return ["no echo reply on 2437 MHz on the driver's radiotap tap: %r" % rows[-8:]]
    return []


def controls(err):
    """The urtwn model's control transfers by the driver's phase: some in
    each, the link's seconds among them."""
    m = re.search(r"urtwn: control transfers: (\d+) to the first frame sent, (\d+) scanning "
                  r"and joining, (\d+) linked over ([0-9.]+) s", err)
    if m is None:
        return ["no control transfer counts from the urtwn model"]
    init, join, run_, secs = int(m.group(1)), int(m.group(2)), int(m.group(3)), float(m.group(4))
    if min(init, join, run_) == 0 or secs <= 0:
        return ["control transfers by phase: %s" % m.group(0)]
    return []


def air(cap, wep=None, ccmp=None):
    bad = []
    # With a key tshark opens the frames with it, as the peer does.
    keys = ["-o", "wlan.enable_decryption:TRUE", "-o",
            'uat:80211_keys:"wep","%s"' % wep.hex()] if wep else []
    if ccmp:
        keys = ["-o", "wlan.enable_decryption:TRUE", "-o",
                'uat:80211_keys:"tk","%s"' % ccmp.hex()]
    wep = wep or ccmp
    t = subprocess.run(["tshark", "-r", cap] + keys + ["-T", "fields", "-E", "separator=|",
                        "-e", "wlan.fc.type_subtype", "-e", "wlan.sa", "-e", "radiotap.channel.freq",
                        "-e", "icmp.type", "-e", "_ws.malformed", "-e", "wlan.fc.protected"],
                       capture_output=True, text=True, timeout=120)
    rows = [r.split("|") for r in t.stdout.splitlines()]
    if t.returncode != 0 or not rows:
        return ["tshark: %s" % t.stderr[-1000:]]
    if any(r[4] for r in rows):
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
    if any((r[5] in ("1", "True")) != bool(wep) for r in echo + replies):
        bad.append("echo traffic %s" % ("in the clear" if wep else "protected"))
    return bad


failures = []
with tempfile.TemporaryDirectory() as tmp:
    files = []
    if kind == "upgt":
        # Code words, zero words, then the boot records: the firmware's
        # type and its frame space (8 pages); then code with bytes that
        # need escapes.
        fw = os.path.join(tmp, "upgt-gw3887")
        w = struct.pack("<6I", 0x11, 0x22, 0x33, 0x44, 0, 0)
        w += struct.pack("<2I", 0x80000001, 1) + b"FMAC"
        w += struct.pack("<5I", 0x80000101, 3, 0, 0x20000, 0x20000 + 0x7d02)
        w += struct.pack("<2I", 0xff0000ff, 0)
        w += bytes([0x7d, 0x7e] * 300) + bytes(range(256)) * 8
        with open(fw, "wb") as f:
            f.write(w)
        files = [("/libdata/firmware/upgt/upgt-gw3887", fw)]
    if kind == "otus":
        # Any code: the model runs what it is given.
        for name, n in (("otus-init", 3328), ("otus-main", 10243)):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(bytes((i * 13 + len(name)) & 0xff for i in range(n)))
            files.append(("/libdata/firmware/if_otus/" + name, path))
    if kind == "zyd":
        # Any code: the model runs what it is given.
        fw = os.path.join(tmp, "zyd-zd1211b")
        with open(fw, "wb") as f:
            f.write(bytes((i * 7 + 3) & 0xff for i in range(3001)))
        files = [("/libdata/firmware/zyd/zyd-zd1211b", fw)]
    if kind == "urtwn":
        # Any code behind the 32-byte header whose first word names the
        # chip family (0x88C): the model runs what it is given.
        fw = os.path.join(tmp, "rtl8192cfw.bin")
        with open(fw, "wb") as f:
            f.write(struct.pack("<H", 0x88c1) + bytes(30)
                    + bytes((i * 11 + 5) & 0xff for i in range(4097)))
        files = [("/libdata/firmware/if_urtwn/rtl8192cfw.bin", fw)]
    disk = image.ffs_disk(tmp, mkffs, prog, files=files)
    more, parts = (), ()
    if kind == "zyd":
        more = ("1.1=hub:4", "1.1.1=zyd:zd1211", "1.1.2=zyd:release=0x4329", "1.1.3=zyd:rf=6")
        parts = ZYD_UNATTACHED
    # upgt's long frame is its one output error.
    first = CONSOLE + ["%s oerrors: %d" % (tag, kind == "upgt")]
    if kind == "atu":
        first.append("atu0: reattaching after firmware upload")
    failures += run(tmp, disk, kind, first, True, more, parts)
    if wepprog:
        # The same under a 40-bit WEP key: sealed and opened in software
        # here, by the peer's RC4 and CRC-32 there.
        wdisk = image.ffs_disk(tmp, mkffs, wepprog, name="wep.img", files=files)
        failures += run(tmp, wdisk, kind, first + ["%s nwkey: 0" % tag], True, wep=WEP_KEY)
    if ccmpprog:
        cdisk = image.ffs_disk(tmp, mkffs, ccmpprog, name="ccmp.img", files=files)
        failures += run(tmp, cdisk, kind, first + ["%s ccmp key: 0" % tag], True, ccmp=CCMP_KEY)
    if kind == "otus":
        bare = image.ffs_disk(tmp, mkffs, prog, name="bare.img")
        failures += run(tmp, bare, kind, ["otus0 at uhub0 port 1"], False,
                        parts=["could not load init firmware"], absent=["otus0: MAC/BBP"])
        # Every reply follows a late one with the token before and
        # garbage in it: the address and the exchange are as without.
        failures += run(tmp, disk, "otus:stale", first, False,
                        absent=["timeout waiting for command"])
    if kind == "upgt":
        # Without the file, and a version 1 device beside it.
        bare = image.ffs_disk(tmp, mkffs, prog, name="bare.img")
        failures += run(tmp, bare, kind, ["upgt0 at uhub0 port 1"], False, ("1.1=upgt:v1",),
                        ["firmware file upgt-gw3887 is not installed",
                         "(it is not included in the default distribution)",
                         "see upgt(4) man page for details about firmware installation",
                         "upgt_attach_hook failed", "version 1 devices not supported yet"],
                        absent=["upgt0: address"])
    if kind == "urtwn":
        # Without the file the interface stays down; a chip that never
        # reports its firmware running times out.
        bare = image.ffs_disk(tmp, mkffs, prog, name="bare.img")
        failures += run(tmp, bare, kind, ["urtwn0 at uhub0 port 1"], False,
                        parts=["failed loadfirmware of file rtl8192cfw.bin (error 2)"])
        failures += run(tmp, disk, "urtwn:noready", ["urtwn0 at uhub0 port 1"], False,
                        parts=["timeout waiting for firmware readiness"])
    if kind == "atu":
        # In network mode with its firmware running: no download at all.
        failures += run(tmp, disk, "atu:ready", CONSOLE + ["atu oerrors: 0"], False,
                        absent=["reattaching after firmware upload"])
    # The faults: a receive stall, a frame stating 4000 bytes and a failed
    # transmit, once each: one input and one output error, and the join
    # and pings still work.
    fault = {"ural": "rxstall=3:rxlong=5:txstall=2", "zyd": "rxstall=3:rxlong=5:txstall=2",
             "atu": "rxstall=3:rxlong=5:txstall=2",
             # Its stall counts the transfers after the EEPROM's.
             "upgt": "rxstall=20:rxlong=5:txstall=2", "otus": "txstall=2",
             "urtwn": "rxstall=3:txstall=2"}.get(kind)
    if fault:
        stalled = {"upgt": ["upgt0: could not transmit TX data URB"]}.get(
            kind, ["%s0: could not transmit buffer: STALLED" % tag])
        counts = [f.replace("%s", tag) for f in FAULTS[1:]]
        if kind == "upgt":
            counts = [tag + " ierrors: 1", tag + " oerrors: 2"]
        if kind in ("otus", "urtwn"):
            # The driver prints nothing for a failed transmit; a receive
            # stall is cleared and reading goes on, no input error.
            stalled, counts = [], [tag + " ierrors: 0", tag + " oerrors: 1"]
        failures += run(tmp, disk, kind + ":" + fault,
                        [c for c in CONSOLE if c != tag + " ierrors: 0"] + stalled + counts,
                        False)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
