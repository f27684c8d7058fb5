#!/usr/bin/env python3
"""USB Ethernet adapter models on the booted board: what the drivers print
as they attach, one row per set of models; for the AX88772 rows also the
PHY selection in the USB capture (tshark): the embedded PHY (select 1)
when the chip's secondary PHY address is 0x10, select 0 otherwise.

    ueth_boot_test.py BUILD_DIR
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import capture  # noqa: E402

build = sys.argv[1]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")

CASES = [
    # The address from the Ethernet descriptor's string; the data interface
    # it claims through the union descriptor is offered to no other driver.
    (["0.1=cdce"],
     [r"cdce0 at uhub0 port 1 configuration 1 interface 0",
      r"cdce0: Zorvex USB Ethernet, rev 2\.00/1\.00, addr 2",
      r"cdce0: address 02:00:5a:0e:00:01"],
     ["interface 1", "ugen"]),
    # No Ethernet descriptor: a locally administered address ending in the
    # unit number, on each of two devices.
    (["0.1=cdce:noether", "1.1=cdce:noether"],
     [r"cdce0 at uhub0 port 1 configuration 1 interface 0",
      r"cdce1 at uhub1 port 1 configuration 1 interface 0",
      r"cdce0: faking address", r"cdce0: address 2a:[0-9a-f:]{11}:00",
      r"cdce1: faking address", r"cdce1: address 2a:[0-9a-f:]{11}:01"],
     []),
    # A listed device without a union descriptor attaches on its one
    # interface.
    (["0.1=cdce:nounion:mac=0a1b2c3d4e5f"],
     [r"cdce0 at uhub0 port 1 configuration 1 interface 0",
      r"cdce0: address 0a:1b:2c:3d:4e:5f"],
     ["no union descriptor", "no data interface", "ugen"]),
    # Each bulk endpoint in an alternate setting of its own: no setting
    # carries both, so the driver does not attach with an endpoint of a
    # setting it left behind.
    (["0.1=cdce:splitalts"],
     [r"cdce0 at uhub0 port 1 configuration 1 interface 0",
      r"cdce0: could not find data bulk in"],
     ["cdce0: address", "open rx pipe failed"]),
    # An AX88772: its address from the chip, its PHY at the embedded
    # address 0x10 (the secondary of the pair it reports) found through
    # the MII framework, and nothing at the primary address it names.
    (["0.1=axe"],
     [r"axe0 at uhub0 port 1",
      r"axe0: Zorvex AX88772, rev 2\.00/0\.01, addr 2",
      r"axe0: Ethernet address 02:00:5a:0e:00:02",
      r"makphy1 at axe0 phy 16: Marvell 88E1116R Gigabit PHY, rev\. 1"],
     ["axe0 phy 1:", "read PHY failed", "ugen"], [1]),
    # A DM9601: its address from the station registers, its internal PHY
    # at address 0 and nothing probed elsewhere answering.
    (["0.1=udav"],
     [r"udav0 at uhub0 port 1",
      r"udav0: Zorvex DM9601, rev 2\.00/1\.01, addr 2",
      r"udav0: Ethernet address 02:00:5a:0e:00:03",
      r"makphy1 at udav0 phy 0: Marvell 88E1116R Gigabit PHY, rev\. 1"],
     ["at udav0 phy 1", "ugen"]),
    # An RTL8150L: the PHY whose identifier registers read as zero is the
    # chip's own media interface.
    (["0.1=url:mac=0a1b2c3d4e5f"],
     [r"url0 at uhub0 port 1",
      r"url0: Ethernet address 0a:1b:2c:3d:4e:5f",
      r"urlphy0 at url0 phy 0: Realtek RTL8150L internal media interface"],
     ["bad register", "ugen"]),
    # A LAN9512: its address from the address registers, the embedded
    # PHY at address 1.
    (["0.1=usmsc"],
     [r"usmsc0 at uhub0 port 1",
      r"usmsc0:  Ethernet address 02:00:5a:0e:00:07",
      r"makphy1 at usmsc0 phy 1: Marvell 88E1116R Gigabit PHY, rev\. 1"],
     ["warning", "ugen"]),
    # An AN8511: its address from EEPROM words 0-2, its PHY found at
    # address 1 through the register ports, its filter thread named
    # after it.
    (["0.1=aue:mac=0a1b2c3d4e5f"],
     [r"aue0 at uhub0 port 1",
      r"aue0: Zorvex AN8511, rev 2\.00/1\.01, addr 2",
      r"aue0: Ethernet address 0a:1b:2c:3d:4e:5f",
      r"makphy1 at aue0 phy 1: Marvell 88E1116R Gigabit PHY, rev\. 1"],
     ["timed out", "ugen", "creating multicast"]),
    # A Remote NDIS device attaches at its control interface and claims
    # the data interface its union descriptor names.
    (["0.1=urndis"],
     [r"urndis0 at uhub0 port 1 configuration 1 interface 0",
      r"urndis0: address 02:00:5a:0e:00:09"],
     ["interface 1", "ugen", "failed"]),
    # What its initialise completion says must be a connectionless 802.3
    # device; an answer that points past its own end or claims more than
    # the response buffer is refused, and the device left unattached.
    (["0.1=urndis:devflags=2"],
     [r"urndis0: wrong device type \(current type: 0x2\)"], ["urndis0: address", "urndis0: init failed"]),
    (["0.1=urndis:medium=5"],
     [r"urndis0: medium not 802\.3 \(current medium: 0x5\)"], ["urndis0: address"]),
    (["0.1=urndis:badquery"],
     [r"urndis0: ctrl message error: invalid query info len/offset/end_position"
      r"\(32/4294967280/\d+\) -> go out of buffer limit 30",
      r"urndis0: unable to get hardware address"], ["urndis0: address"]),
    (["0.1=urndis:bigresponse"],
     [r"urndis0: ctrl message error: wrong size 2000 > 1024",
      r"urndis0: unable to get init response"], ["urndis0: address"]),
    # No data interface setting carries both bulk endpoints.
    (["0.1=urndis:splitalts"],
     [r"urndis0: could not find data bulk in"], ["urndis0: address", "open rx pipe failed"]),
    # A host-to-host cable: a point-to-point interface, nothing else.
    (["0.1=upl"],
     [r"upl0 at uhub0 port 1", r"upl0: Zorvex PL2302, rev 2\.00/1\.00, addr 2"],
     ["missing endpoint", "ugen"]),
    # No PHY at either address the chip names: the adapter attaches all
    # the same, with no PHY below it.
    (["0.1=axe:nophy"],
     [r"axe0: Ethernet address 02:00:5a:0e:00:02"],
     ["at axe0 phy", "read PHY failed", "ugen"], [0]),
]

failures = []
tmp = tempfile.mkdtemp()
for case in CASES:
    specs, want, absent = case[:3]
    pcap = os.path.join(tmp, "usb.pcap")
    args = [IMAGE, "--quiet-end", "5", "--usb-pcap", pcap]
    for s in specs:
        args += ["--usb", s]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if len(case) > 3 and capture.have_tshark():
        sel = [int(v, 0) for (v,) in capture.rows(
            pcap, "usb.urb_type == 'S' && usb.bmRequestType == 0x40 && usb.setup.bRequest == 0x22",
            ["usb.setup.wValue"])]
        if sel != case[3]:
            failures.append("%s: PHY select writes %r, not %r" % (specs, sel, case[3]))
    out = p.stdout.decode(errors="replace").replace("\r", "")
    for l in want:
        if not re.search("^" + l + "$", out, re.M):
            failures.append("%s: missing %r" % (specs, l))
    for t in absent:
        if t in out:
            failures.append("%s: unexpected %r" % (specs, t))
    if "panic" in out:
        failures.append("%s: %s" % (specs, out[-2000:]))

# A KL5KUSB101B without its firmware: the three segments in order, each
# one request of its size (tshark on the USB capture), then the device
# comes back with release 2.02 and attaches without a download.
pcap = os.path.join(tmp, "kue.pcap")
p = subprocess.run([IMAGE, "--quiet-end", "30", "--usb-pcap", pcap, "--usb", "0.1=kue"],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
out = p.stdout.decode(errors="replace").replace("\r", "")
at = 0
for l in ("kue0: Zorvex KL5KUSB101B, rev 2.00/0.01, addr 2\n", "kue0: cold boot, downloading firmware\n",
          "kue0: detached\n", "kue0: Zorvex KL5KUSB101B, rev 2.00/2.02, addr 2\n",
          "kue0: warm boot, no firmware download\n", "kue0: Ethernet address 02:00:5a:0e:00:06\n"):
    i = out.find(l, at)
    if i < 0:
        failures.append("kue: %r missing or out of order" % l)
        break
    at = i + len(l)
if out.count("downloading firmware") != 1:
    failures.append("kue: %d downloads" % out.count("downloading firmware"))
if capture.have_tshark():
    sizes = [int(n) for (n,) in capture.rows(
        pcap, "usb.urb_type == 'S' && usb.bmRequestType == 0x40 && usb.setup.bRequest == 0xff",
        ["usb.setup.wLength"])]
    if sizes != [3838, 720, 8]:
        failures.append("kue: firmware segments of %r bytes" % sizes)

# The Remote NDIS messages the driver sends, read back from the USB
# capture with struct: the initialise message, the address query and the
# 32-byte set of the packet filter (broadcast and all-multicast) with its
# value at byte 28.
pcap = os.path.join(tmp, "rndis.pcap")
subprocess.run([IMAGE, "--quiet-end", "5", "--usb-pcap", pcap, "--usb", "0.1=urndis"],
               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
if capture.have_tshark():
    frames = [int(n) for (n,) in capture.rows(
        pcap, "usb.urb_type == 'S' && usb.bmRequestType == 0x21 && usb.setup.bRequest == 0",
        ["frame.number"])]
    with open(pcap, "rb") as f:
        raw = f.read()
    records, at, n = {}, 24, 1
    while at + 16 <= len(raw):
        incl = struct.unpack_from("<I", raw, at + 8)[0]
        records[n] = raw[at + 16:at + 16 + incl]
        at += 16 + incl
        n += 1
    msgs = [records[f][64:] for f in frames]
    want = [(2, 24, struct.pack("<IIIIII", 2, 24, 0, 1, 1, 1562)),
            (4, 28, struct.pack("<IIIIIII", 4, 28, 0, 0x01010101, 0, 0, 0)),
            (5, 32, struct.pack("<IIIIIIII", 5, 32, 0, 0x0001010E, 4, 20, 0, 0x0C))]
    got = [(struct.unpack_from("<I", m)[0], len(m), m) for m in msgs if len(m) >= 4]
    if got != want:
        failures.append("urndis: control messages %r" % [(t, l, m.hex()) for t, l, m in got])

# The plug comes out during one of the PHY reads at attach: the reads
# in flight fail on their time-outs, attach ends, the detach that follows
# finishes (no wait left hanging) and the boot goes on to its root.
p = subprocess.run([IMAGE, "--quiet-end", "60", "--usb", "0.1=udav:pullphy=3"],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
out = p.stdout.decode(errors="replace").replace("\r", "")
at = 0
for l in ("udav0: Ethernet address 02:00:5a:0e:00:03\n", "udav0: detached\n",
          "udav0: at uhub0 port 1 (addr 2) disconnected\n", "root device: "):
    i = out.find(l, at)
    if i < 0:
        failures.append("udav unplugged: %r missing or out of order" % l)
        break
    at = i + len(l)
for t in ("didn't detach", "panic", "makphy1 at udav0"):
    if t in out:
        failures.append("udav unplugged: unexpected %r" % t)

# A malformed option is refused before the board starts.
p = subprocess.run([IMAGE, "--usb", "0.1=cdce:bogus"], stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=60)
if p.returncode == 0 or b"unknown cdce option" not in p.stderr + p.stdout:
    failures.append("bad option accepted: %r" % (p.stderr + p.stdout)[-500:])

for f in os.listdir(tmp):
    os.unlink(os.path.join(tmp, f))
os.rmdir(tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
