#!/usr/bin/env python3
"""Token-ring PC Cards on the booted TWINTAIL: the IBM card attaches as tr0
(a card of product 0x001F does not), a program on a root card gives tr0 an
address and pings the ring's other station with no loss; tshark reads the
capture the program took on tr0 (link type IEEE 802) and finds the ARP
exchange and the echoes in 802.5 frames with LLC/SNAP; where the test
can make a namespace of its own, the program's pings also cross the
model's translating bridge to this host's stack on a TAP; the card pulled
under the program's pings detaches without a panic; an adapter without the fast path opens
its SAP and carries the same traffic through its data-hold buffer; an
adapter whose opens fail says so and tries again 30 seconds later; with
AGAIN (the program built to give the address twice), an adapter whose
resets after the one at attach fail is refused at both enables, each
giving the card's interrupt back (a second establish would panic).

    tr_pcmcia_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR [AGAIN]
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import link, ns  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bpf_capture  # noqa: E402

image, program, mkroot, images = sys.argv[1:5]
again = sys.argv[5] if len(sys.argv) > 5 else None
failures = []


def boot(cards, events=None, answers=b"halt\n", quiet="10", log=None, tap=None):
    opts = ["--board-opt", "pccard=" + cards]
    if tap:
        opts += ["--board-opt", "tropic-tap=" + tap]
    if log:
        opts += ["--board-opt", "tropic-log=" + log]
    if events:
        opts += ["--board-opt", "pccard-events=" + events]
    p = subprocess.run([image, "--quiet-end", quiet] + opts, input=answers, capture_output=True,
                       timeout=240)
    return p.stdout.decode(errors="replace").replace("\r", "")


# Attach and match.
out = boot("0=tr")
if "tr0 at pcmcia0 function 0: <IBM, TOKEN RING, ZORVEX>\n" not in out or \
        "tr0: address 10:00:5a:13:80:01 ring speed 16 Mbps\n" not in out:
    failures.append("tr: no tr0\n" + out)
out = boot("0=tr:001f")
if "tr0" in out or "(manufacturer 0x00a4, product 0x001f) not configured" not in out:
    failures.append("tr:001f: matched\n" + out)

# The ring through tr0, then the card pulled.
shutil.rmtree(images, ignore_errors=True)
os.makedirs(images)
root = os.path.join(images, "root.img")
subprocess.run([mkroot, root, program], check=True, capture_output=True)
log = os.path.join(images, "tropic.log")
# The host: 10.0.138.3 on a TAP behind the ring.
tap = None
if ns.try_enter_here():
    tap = "trtap0"
    link.tap_make(tap, ["10.0.138.3/24"])
out = boot("0=tr,1=ata:" + root, "30000:remove:0", b"wd0e\n\n\n\n", "60", log, tap)
at = 0
host = "host-echo-replies: %d\n" % (16 if tap else 0)
for want in ["tr0: address", "media-utp4: 0\n", "tr0-address: 0\n", "bpf-setif: 0\n", "echo-replies: 16\n", "big-echo: 1\n",
             host, "tr: pinging\n", "opcic0: removal event\n", "tr0: detached\n",
             "traffic-answered: 1\n", "traffic-stopped: 1\n", "tr: done\n"]:
    i = out.find(want, at)
    if i < 0:
        failures.append("ring: missing %r\n%s" % (want, out))
        break
    at = i + len(want)
if "panic" in out:
    failures.append("ring: a panic\n" + out)
# The adapter's side: a 16 KiB card opens with 13 fast-path buffers; a
# 1029-byte frame takes three (514 + 514 + 1).
with open(log) as f:
    adapter = f.read().splitlines()
# Attach ran the set-up sequence at 16 Mbit/s; UTP 4 chosen while down
# made the next one, the enable before the open, carry 0x34.
setup = [int(l.split()[1]) for l in adapter if l.startswith("setup ")]
opens = [l for l in adapter if l.startswith("open ")]
first_open = adapter.index(opens[0]) if opens else len(adapter)
before = [int(l.split()[1]) for l in adapter[:first_open] if l.startswith("setup ")]
if setup[:5] != [0x0C, 0x1C, 0x26, 0x36, 0x40] or before[-5:] != [0x0C, 0x1C, 0x26, 0x34, 0x40]:
    failures.append("adapter: set-up sequences %r" % setup)
if opens[:1] != ["open 13 1"]:
    failures.append("adapter: opened %r" % opens[:1])
if "frame 1029 3" not in adapter:
    failures.append("adapter: no 1029-byte frame in three buffers %r" % adapter)

cap = os.path.join(images, "tr0.pcap")
bpf_capture.write_pcap(out, cap, 6)
if shutil.which("tshark"):
    res = subprocess.run(["tshark", "-r", cap, "-T", "fields", "-E", "separator=|",
                          "-e", "tr.fc", "-e", "llc.type", "-e", "arp.opcode",
                          "-e", "icmp.type", "-e", "icmp.seq"],
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, HOME=images))
    rows = [l.split("|") for l in res.stdout.splitlines()]
    arp = [r for r in rows if r[1] == "0x0806"]
    req = [r for r in rows if r[3] == "8"]
    rep = [r for r in rows if r[3] == "0"]
    if [r[2] for r in arp][:2] != ["1", "2"]:
        failures.append("capture: no ARP request and reply %r" % rows)
    if len(req) != 17 or len(rep) != 17 or any(r[0] != "0x40" for r in rows):
        failures.append("capture: %d requests, %d replies %r" % (len(req), len(rep), rows))

# Without the fast path: the SAP open, frames through the data-hold
# buffer; 16 KiB and 4096-byte buffers give (16384 - 2208) / 4096 - 2 = 1.
classic_log = os.path.join(images, "classic.log")
out = boot("0=tr:classic,1=ata:" + root, None, b"wd0e\n\n\n\n", "60", classic_log)
at = 0
for want in ["tr0: Token Ring opened\n", "echo-replies: 16\n", "big-echo: 1\n", "tr: done\n"]:
    i = out.find(want, at)
    if i < 0:
        failures.append("classic: missing %r\n%s" % (want, out))
        break
    at = i + len(want)
with open(classic_log) as f:
    classic = f.read().splitlines()
if [l for l in classic if l.startswith("open ")][:1] != ["open 0 1"] or \
        "frame 1029 0" not in classic or "panic" in out:
    failures.append("classic: adapter saw %r" % [l for l in classic if not l.startswith("setup")])

# An adapter whose opens fail: the error is reported and the open tried
# again 30 seconds later, the program going on without the ring.
out = boot("0=tr:openfail,1=ata:" + root, None, b"wd0e\n\n\n\n", "80")
if out.count("tr0: open error = 0x7\n") < 2 or "echo-replies: 0\n" not in out or \
        "tr: done\n" not in out or "panic" in out:
    failures.append("openfail: no error and reopen\n" + out)

# An adapter that fails its self test after attach: both enables refused,
# the card's interrupt given back each time.
if again:
    subprocess.run([mkroot, root, again], check=True, capture_output=True)
    out = boot("0=tr:resetfail,1=ata:" + root, None, b"wd0e\n\n\n\n", "20")
    if out.count("tr0: Bring Up Code 2a\n") != 2 or out.count("tr0: device enable failed\n") != 2 or \
            "tr: done\n" not in out or "panic" in out:
        failures.append("resetfail: enables not refused cleanly\n" + out)
shutil.rmtree(images, ignore_errors=True)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
