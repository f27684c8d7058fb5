#!/usr/bin/env python3
"""ray 802.11 cards on the booted TWINTAIL: the card of product 0 attaches
as ray0 with its firmware, rates and address (firmware 0x55 without the
rates line); product 1 is not matched; an entry with an I/O space or a
memory space other than 0xC000 bytes is refused with EINVAL; a card that
fails its self-test says so. A program on a root card checks the network
name and card parameter requests (a 33-byte name EINVAL, a request while
down EIO with fail cause 0x100, a set value reported back), pings the ad
hoc station on the card's air with no loss, joins a new network once for
the same name twice, sends a 1514-byte frame and drops an 802.3 one,
turns the multicast list into the promiscuous setting at 17 groups and
back to the list at 16, and is refused the card parameters (EPERM) under
another user's identity; tshark reads the air's radiotap capture: 802.11
data frames with LLC/SNAP carrying the ARP exchange and the echoes. The
card pulled afterwards detaches. Further boots: a parameter report whose
interrupt is lost is found by the poll; another radio's management frames
print nothing, its 23- and 2049-byte frames are input errors; behind a
card slow to take its doorbell a burst of twenty frames leaves in a chain
of fourteen, the rest waiting for the next; failing multicast updates
reset the card twice and then disable it; random firmware replies.

    ray_pcmcia_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import shutil
import subprocess
import sys

image, program, mkroot, images = sys.argv[1:5]
failures = []


def boot(cards, events=None, answers=b"halt\n", quiet="10", opts=None):
    args = ["--board-opt", "pccard=" + cards]
    for name, value in (opts or {}).items():
        args += ["--board-opt", "%s=%s" % (name, value)]
    if events:
        args += ["--board-opt", "pccard-events=" + events]
    p = subprocess.run([image, "--quiet-end", quiet] + args, input=answers, capture_output=True,
                       timeout=240)
    return p.stdout.decode(errors="replace").replace("\r", "")


ATTACH = "ray0 at pcmcia0 function 0: <ZORVEX, RAY 802.11, 1.0>\n"
# Card, lines that must show, lines that must not.
CASES = [
    ("ray", [ATTACH, "ray0: firmware version 5\n", "ray0: supported rates 82:84:0:0:0:0:0:0\n",
             "ray0: 802.11 address 00:00:8f:14:00:01\n"], []),
    ("ray:55", [ATTACH, "ray0: firmware version 85\n", "ray0: 802.11 address 00:00:8f:14:00:01\n"],
     ["supported rates"]),
    ("ray:product1", ["(manufacturer 0x01a6, product 0x0001) not configured"], ["ray0"]),
    ("ray:io", [ATTACH, "ray0: configure failed, error=22\n"], ["firmware version"]),
    ("ray:win8000", [ATTACH, "ray0: configure failed, error=22\n"], ["firmware version"]),
    ("ray:selftest", [ATTACH, "ray0: card failed self test: status 64\n"], ["firmware version"]),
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
log = os.path.join(images, "ray.log")
cap = os.path.join(images, "ray.pcap")
out = boot("0=ray,1=ata:" + root, "30000:remove:0", b"wd0e\n\n\n\n", "80",
           {"ray-log": log, "ray-pcap": cap})
at = 0
# EINVAL 22, EIO 5, EPERM 1; fail cause 0x100 = 256.
for want in ["nwid-33: -22\n", "param-down: -5\n", "param-down-cause: 256\n", "ray0-address: 0\n",
             "bpf-setif: 0\n", "echo-replies: 16\n", "big-echo: 1\n", "write-1514: 1514\n",
             "write-1515: -40\n", "write-8023: 100\n", "write-ethii: 100\n", "param-set: 0\n",
             "param-set-cause: 0\n", "param-get: 0\n", "param-get-cause: 0\n",
             "param-get-len: 1\n", "param-get-value: 7\n", "nwid-new: 0\n", "nwid-again: 0\n",
             "after-join-echo: 1\n", "nwid-get: 0\n", "nwid-len: 9\n", "nwid-z: 122\n",
             "multi-16-allmulti: 0\n", "multi-17-allmulti: 1\n", "multi-added: 14\n",
             "multi-echo: 1\n", "multi-back-16-allmulti: 0\n",
             "multi-16-echo: 1\n", "multi-removed: 14\n",
             "last-echo: 1\n", "seteuid-user: 0\n", "param-user-set: -1\n",
             "param-user-get: -1\n", "seteuid-root: 0\n", "ray-ierrors: 0\n",
             "burst-written: 20\n",
             "radio: sleeping\n", "opcic0: removal event\n", "ray0: detached\n", "radio: done\n"]:
    i = out.find(want, at)
    if i < 0:
        failures.append("program: missing %r\n%s" % (want, out))
        break
    at = i + len(want)
if "panic" in out or "dropping tx packets" in out:
    failures.append("program: a panic or dropped frames\n" + out)

with open(log) as f:
    card = f.read().splitlines()
# The name given twice starts one new network; the parameter set is the
# card's own update command; the seventeenth multicast group turns on the
# promiscuous setting, back at sixteen it is off and the list of sixteen
# is sent.
if card.count("cmd 6 new 1 mode 0 name zorvexnet") != 1:
    failures.append("card: joins of the new name %r" % card)
if "cmd 2 param 0x20 = 7" not in card or "cmd 3 param 0x20" not in card:
    failures.append("card: no parameter update and report %r" % card)
on = card.index("cmd 2 param 0x16 = 1") if "cmd 2 param 0x16 = 1" in card else -1
off = card.index("cmd 2 param 0x16 = 0") if "cmd 2 param 0x16 = 0" in card else -1
if on < 0 or off < on or "cmd 4 mcast 16" not in card[off:]:
    failures.append("card: promiscuous setting and list %r" % card)
# 18 bytes more than the Ethernet frame: the 802.11 header and the SNAP
# prefix in place of the two addresses; the 802.3 frame never reaches the
# card.
if "tx 1532" not in card or card.count("tx 118") != 1:
    failures.append("card: the written frames %r" % card)
if "tx 1052" not in card:
    failures.append("card: no 1052-byte frame (24 + 8 + 20 + 1000) %r" % card)

if shutil.which("tshark"):
    res = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-E", "separator=|",
                          "-e", "wlan.fc.type_subtype", "-e", "wlan.fc.ds", "-e", "wlan.bssid",
                          "-e", "llc.type", "-e", "arp.opcode", "-e", "icmp.type"],
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, HOME=images))
    rows = [l.split("|") for l in res.stdout.splitlines()]
    if not rows or any(r[0] != "0x0020" or r[1] != "0x00" or r[2] != "02:8f:14:00:00:99"
                       for r in rows):
        failures.append("capture: not ad hoc data frames %r" % rows)
    if "1" not in [r[4] for r in rows] or "2" not in [r[4] for r in rows]:
        failures.append("capture: no ARP request and reply %r" % rows)
    if len([r for r in rows if r[5] == "8"]) < 19 or len([r for r in rows if r[5] == "0"]) < 19:
        failures.append("capture: echoes missing %r" % rows)
# Multicast updates that fail: two re-initialisations, then the device
# gives up.
out = boot("0=ray:mcastfail,1=ata:" + root, None, b"wd0e\n\n\n\n", "200")
at = 0
for want in ["ray0: unexpected failure resetting hw [2 more]\n",
             "ray0: unexpected failure resetting hw [1 more]\n",
             "ray0: unable to correct, disabling\n"]:
    i = out.find(want, at)
    if i < 0 or "panic" in out:
        failures.append("mcastfail: missing %r\n%s" % (want, out))
        break
    at = i + len(want)

# A card slow to take its doorbell: the burst queues behind it and leaves
# in a chain of fourteen behind one doorbell, the rest in the next.
slowlog = os.path.join(images, "slowbell.log")
out = boot("0=ray:slowbell,1=ata:" + root, None, b"wd0e\n\n\n\n", "80",
           {"ray-log": slowlog})
slow = open(slowlog).read().splitlines() if os.path.exists(slowlog) else []
chains = [int(l.split()[1]) for l in slow if l.startswith("chain ")]
if "burst-written: 20\n" not in out or slow.count("tx 218") != 20 or 14 not in chains or \
        max(chains, default=0) > 14:
    failures.append("slowbell: chains %r\n%s" % (chains, out))

# Parameter reports whose interrupt never comes: the poll finds them
# done and the request answers.
out = boot("0=ray:lostreport,1=ata:" + root, None, b"wd0e\n\n\n\n", "80")
at = 0
for want in ["param-get: 0\n", "param-get-cause: 0\n", "param-get-len: 1\n",
             "param-get-value: 7\n", "radio: done\n"]:
    i = out.find(want, at)
    if i < 0 or "panic" in out:
        failures.append("lostreport: missing %r\n%s" % (want, out))
        break
    at = i + len(want)

# A card that takes a parameter report and never finishes it: the
# request gives up with EWOULDBLOCK after its time-out, and the program
# goes on.
out = boot("0=ray:noreport,1=ata:" + root, None, b"wd0e\n\n\n\n", "80")
i = out.find("param-get: -35\n")
if i < 0 or out.find("radio: done\n", i) < 0 or "panic" in out:
    failures.append("noreport: no time-out or the program did not end\n" + out)

# Another radio's authentication and management frames: nothing of them
# on the console (only a debugging flag shows them).
out = boot("0=ray:mgmt,1=ata:" + root, None, b"wd0e\n\n\n\n", "80")
# The 23- and 2049-byte frames among them are input errors.
if "radio: done\n" not in out or "ray0: frame:" in out or "panic" in out or \
        "ray-ierrors: 2\n" not in out:
    failures.append("mgmt: frames dumped, input errors or the program did not end\n" + out)

# Random firmware replies and received frames, one after each frame sent
# (up to 200): the driver lives through them and the program ends.
out = boot("0=ray:fuzz,1=ata:" + root, None, b"wd0e\n\n\n\n", "200")
if "radio: done\n" not in out or "panic" in out:
    failures.append("fuzz: the program did not end\n" + out)
shutil.rmtree(images, ignore_errors=True)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
