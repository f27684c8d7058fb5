#!/usr/bin/env python3
"""cnw radio cards on the booted TWINTAIL: products 0x0801 and 0x0802 of
0x0105 attach as cnw0 (0x0803 does not); a program on a root card checks
the card's private requests and their refusals, gives cnw0 an address once
a scramble code is set (not before: none is built in), pings the other
station on the card's air with no loss, and loses it under another
network's scramble code; the card's log shows the set-up sequence, the
domain command 0x0B 0xFF 0x01, the promiscuous receive configuration and a
1034-byte frame in three transmit buffers; tshark reads the capture the
program took on cnw0. The card pulled afterwards detaches.

    cnw_pcmcia_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bpf_capture  # noqa: E402

image, program, mkroot, images = sys.argv[1:5]
failures = []


def boot(cards, events=None, answers=b"halt\n", quiet="10", log=None):
    opts = ["--board-opt", "pccard=" + cards]
    if log:
        opts += ["--board-opt", "cnw-log=" + log]
    if events:
        opts += ["--board-opt", "pccard-events=" + events]
    p = subprocess.run([image, "--quiet-end", quiet] + opts, input=answers, capture_output=True,
                       timeout=240)
    return p.stdout.decode(errors="replace").replace("\r", "")


# Attach and match: the card's product codes.
for card, attaches in [("cnw", True), ("cnw:0802", True), ("cnw:0803", False)]:
    out = boot("0=" + card)
    got = "cnw0 at pcmcia0 function 0: <ZORVEX, CNW RADIO, 1.0>\n" in out and \
        "cnw0: address 00:00:f0:15:00:01\n" in out
    if got != attaches or "panic" in out:
        failures.append("%s: attached %s\n%s" % (card, got, out))
    if not attaches and "(manufacturer 0x0105, product 0x0803) not configured" not in out:
        failures.append("%s: no 'not configured'\n%s" % (card, out))

shutil.rmtree(images, ignore_errors=True)
os.makedirs(images)
root = os.path.join(images, "root.img")
subprocess.run([mkroot, root, program], check=True, capture_output=True)
log = os.path.join(images, "cnw.log")
out = boot("0=cnw,1=ata:" + root, "30000:remove:0", b"wd0e\n\n\n\n", "80", log)
at = 0
# EINVAL is 22; the requests' order is the program's.
for want in ["get-domain: 0\n", "domain: 256\n", "set-domain-0x200: -22\n",
             "set-scramble-0x8000: -22\n", "set-mtu: -22\n", "memory-down: 0\n",
             "memory-down-untouched: 1\n",
             "address-without-scramble: -22\n", "set-scramble: 0\n", "cnw0-address: 0\n",
             "set-domain-0x1ff: 0\n", "memory-up: 0\n", "mailbox-0: 11\n", "mailbox-1: 255\n",
             "mailbox-2: 1\n", "mailbox-3: 0\n", "domain-now: 511\n", "set-domain-0x100: 0\n",
             "bpf-setif: 0\n", "echo-replies: 16\n", "big-echo: 1\n", "promisc: 0\n",
             "promisc-echo: 1\n", "set-scramble-other: 0\n", "other-scramble-echo: 0\n",
             "counters: 0\n", "radio: sleeping\n", "opcic0: removal event\n",
             "cnw0: detached\n", "radio: done\n"]:
    i = out.find(want, at)
    if i < 0:
        failures.append("program: missing %r\n%s" % (want, out))
        break
    at = i + len(want)
# The kernel's line comes out beside the program's, in no fixed order.
if "cnw0: no scramble code set\n" not in out:
    failures.append("program: no complaint of the missing scramble code\n" + out)
if "panic" in out or "wedged" in out:
    failures.append("program: a panic or a wedged card\n" + out)

with open(log) as f:
    card = f.read().splitlines()
# The initialisation: reset, 0x00, receive configuration 0x8C, 0x02 0x80,
# domain 0x100, scramble 0x1234, 0x06, running.
setup = ["reset", "cmd 0x00", "cmd 0x01 140", "cmd 0x02 128", "cmd 0x0b 0 1",
         "cmd 0x0a 52 18", "cmd 0x06", "running"]
starts = [i for i, l in enumerate(card) if card[i:i + len(setup)] == setup]
if not starts:
    failures.append("card: no initialisation %r" % card)
if "cmd 0x0b 255 1" not in card:
    failures.append("card: no domain 0x1FF command %r" % card)
if "cmd 0x01 156" not in card:
    failures.append("card: no promiscuous set-up %r" % card)
if "frame 1034 3" not in card:
    failures.append("card: no 1034-byte frame in three buffers %r" % card)

cap = os.path.join(images, "cnw0.pcap")
bpf_capture.write_pcap(out, cap, 1)
if shutil.which("tshark"):
    res = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-E", "separator=|",
                          "-e", "eth.src", "-e", "arp.opcode", "-e", "icmp.type",
                          "-e", "icmp.seq", "-e", "icmp.checksum.status"],
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, HOME=images))
    rows = [l.split("|") for l in res.stdout.splitlines()]
    arp = [r[1] for r in rows if r[1]]
    req = [r for r in rows if r[2] == "8"]
    rep = [r for r in rows if r[2] == "0"]
    # The address announced first, then the station asked for.
    if arp[:1] != ["1"] or "2" not in arp:
        failures.append("capture: no ARP request and reply %r" % rows)
    if len(req) < 17 or len(rep) < 17 or any(r[4] != "1" for r in req + rep) or \
            any(r[0] != "00:00:f0:15:00:02" for r in rep):
        failures.append("capture: %d requests, %d replies %r" % (len(req), len(rep), rows))
# Random firmware replies and received frames, one after each frame sent
# (up to 200): the driver lives through them and the program ends.
out = boot("0=cnw:fuzz,1=ata:" + root, None, b"wd0e\n\n\n\n", "200")
if "radio: done\n" not in out or "panic" in out:
    failures.append("fuzz: the program did not end\n" + out)
shutil.rmtree(images, ignore_errors=True)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
