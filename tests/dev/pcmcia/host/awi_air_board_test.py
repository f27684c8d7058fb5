#!/usr/bin/env python3
"""Am79C930 802.11 cards on the booted TWINTAIL. Attachment cases, one
boot each: the DS card through its I/O latch and through its memory
window attaches as awi0 with its banner and address; a self-test code
0xF3 fails with the code; a good banner before the self-test and a wrong
one after it fails with the banner dumped; a domain no plan knows fails
to set channels; a DS card of domain 0x40 scans channel 14 alone.

Then the card joins a host peer's network: the board boots with the card
in socket 0 and a root card in socket 1, its air linked to a scapy
access point ("zorvex", channel 6, 10.79.0.1, answering ARP and ICMP
echo) beside another network on channel 11; /sbin/init
(tests/dev/usb/wlan_usb_prog.c built for awi0) names the network, brings
awi0 up, pings through the air (echoes of 1472 bytes come back in three
receive descriptors), sends more full-sized echoes than the transmit
ring holds (the firmware's log shows a frame placed at the ring's base),
joins five multicast groups (the fifth at the latest turns all-multicast
on, leaving them turns it off) and reads the BSSID. The firmware scans;
the 802.11 stack on the board authenticates and associates. tshark reads
the air's radiotap capture: nothing malformed, the join in order (probe,
authentication, association), the echo requests going to the
distribution system and the replies coming from it, on 2437 MHz.

A card whose transmit interrupts never come carries the same run: the
watchdog reaps the finished descriptors, with no output error.

A bounded boot of the "fuzz" card (random receive descriptors and
failed commands after each frame sent) must not panic.

    awi_air_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
import hostpeer  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
except ImportError:
    hostpeer.skip("needs scapy")

image, program, mkroot, images = sys.argv[1:5]
AP = "02:00:00:00:b0:06"
STA = "02:00:79:30:00:01"
BANNER = "awi0: IEEE802.11 DS (firmware PCnetMobile:v2.00 080598 A2"
ADDR = "awi0: 802.11 address: " + STA + "\n"
failures = []


def boot(cards, answers=b"halt\n", quiet="10", extra=(), log=None, timeout=240):
    opts = ["--board-opt", "pccard=" + cards] + (["--board-opt", "awi-log=" + log] if log else [])
    p = subprocess.run([image, "--quiet-end", quiet] + opts + list(extra), input=answers,
                       capture_output=True, timeout=timeout)
    return p.stdout.decode(errors="replace").replace("\r", "")


# Card, lines that must show, lines that must not.
CASES = [
    ("awi", [BANNER, ADDR], ["failed"]),
    ("awi:mem", [BANNER, ADDR], ["failed"]),
    ("awi:fh", ["awi0: IEEE802.11 FH (firmware PCnetMobile:", ADDR], ["failed"]),
    ("awi:selftest", ["awi0: failed to complete selftest (code f3)\n",
                      "awi0: failed to attach controller\n"], [ADDR]),
    ("awi:banner", ["awi0: failed to complete selftest (bad banner)\n"
                    "\t50:43:6e:65:74:4d:6f:62:69:6c:78:3a:76:32:2e:30:30:00",
                    "awi0: failed to attach controller\n"], [ADDR]),
    ("awi:dom99", ["awi0: failed to set available channel\n",
                   "awi0: failed to attach controller\n"], [ADDR]),
]
for card, want, unwanted in CASES:
    out = boot("0=" + card)
    for w in want:
        if w not in out:
            failures.append("%s: missing %r\n%s" % (card, w, out))
    for u in unwanted + ["panic"]:
        if u in out:
            failures.append("%s: has %r\n%s" % (card, u, out))

shutil.rmtree(images, ignore_errors=True)
os.makedirs(images)
root = os.path.join(images, "root.img")
subprocess.run([mkroot, root, program], check=True, capture_output=True)


def air(cap):
    bad = []
    t = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-E", "separator=|",
                        "-e", "wlan.fc.type_subtype", "-e", "wlan.sa", "-e", "radiotap.channel.freq",
                        "-e", "icmp.type", "-e", "wlan.fc.ds", "-e", "_ws.malformed"],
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
    if len(echo) < 7 or len(replies) < 7:
        bad.append("echo requests (%d) or replies (%d) missing on the air" % (len(echo), len(replies)))
    if any(r[2] != "2437" for r in echo + replies):
        bad.append("echo traffic off channel 6")
    if any(int(r[4], 0) != 1 for r in echo) or any(int(r[4], 0) != 2 for r in replies):
        bad.append("echo traffic with the wrong DS bits")
    return bad


def run(card, tag, want=None):
    """A boot of card on the air; with want, only those console lines
    are looked for."""
    d = os.path.join(images, tag)
    os.makedirs(d)
    sock = os.path.join(d, "air.sock")
    cap = os.path.join(d, "air.pcap")
    log = os.path.join(d, "awi.log")
    peer = wlan.AirPeer(sock)
    peer.access_point(AP, "zorvex", channel=6, ip="10.79.0.1")
    peer.access_point("02:00:00:00:b0:0b", "other", channel=11)
    peer.start()
    try:
        out = boot("0=%s,1=ata:%s" % (card, root), b"wd0e\n\n\n\n", "60",
                   ["--wlan-peer", sock, "--wlan-pcap", cap], log, 400)
    finally:
        peer.stop()
    bad = []
    if peer.error:
        bad.append("the peer failed: " + peer.error)
    for line in [ADDR.strip(), "awi nwid: 0", "awi aifaddr: 0", "awi up: 0", "awi first ping: 0",
                 "awi ping 1472: 0", "awi ring pings: 0", "awi allmulti after leaving: 0",
                 "awi ping after a wait: 0", "awi bssid: 2 0 0 0 176 6", "awi ierrors: 0",
                 "awi oerrors: 0", "awi: done"] if want is None else want:
        if line + "\n" not in out:
            bad.append("missing %r" % line)
    if "panic" in out:
        bad.append("a panic")
    if want is not None:
        return ["%s: %s" % (tag, b) for b in bad] + \
            (["--- console (%s) ---\n%s" % (tag, out)] if bad else [])
    m = re.search(r"awi allmulti:((?: [01]){5})\n", out)
    flags = m.group(1).split() if m else []
    if flags[-1:] != ["1"] or flags != sorted(flags):
        bad.append("all-multicast flags after each group: %r" % flags)
    if "panic" in out:
        bad.append("a panic")
    lines = open(log).read().splitlines() if os.path.exists(log) else []
    # Replies of 1532 bytes arrive in three descriptors of the chain.
    if not any(re.fullmatch(r"rx 15\d\d 3", l) for l in lines):
        bad.append("no frame received over three descriptors")
    # A frame that did not fit before the ring's end starts at its base.
    if not any(re.fullmatch(r"tx 15\d\d at 0x600", l) for l in lines):
        bad.append("no frame placed at the transmit ring's base")
    bad += air(cap)
    if bad:
        bad = ["%s: %s" % (tag, b) for b in bad]
        bad.append("--- console (%s) ---\n%s" % (tag, out))
    return bad


failures += run("awi", "io") + run("awi:mem", "mem")
# Transmit interrupts that never come: the watchdog reaps the descriptors
# the card finished, with no error and no re-initialisation.
failures += run("awi:notxint", "notxint", ["awi first ping: 0", "awi0: device timeout",
                                          "awi ping after a wait: 0", "awi oerrors: 0",
                                          "awi: done"])

# Domain 0x40: every scan on channel 14.
d40 = os.path.join(images, "dom40.log")
out = boot("0=awi:dom40,1=ata:" + root, b"wd0e\n\n\n\n", "20", log=d40)
scans = [l for l in open(d40).read().splitlines() if l.startswith("scan ")] \
    if os.path.exists(d40) else []
if not scans or any(l != "scan 14" for l in scans):
    failures.append("dom40: scans %r\n%s" % (scans[:20], out))

out = boot("0=awi:fuzz,1=ata:" + root, b"wd0e\n\n\n\n", "20")
if "panic" in out or ADDR not in out:
    failures.append("fuzz: a panic or no attach\n" + out)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
