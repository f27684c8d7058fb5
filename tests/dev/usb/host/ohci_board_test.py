#!/usr/bin/env python3
"""USB behind OHCI on a booted board. On the HDL-G the OpenHCI function
at PCI device 3 attaches, its bus and root hub follow, the loopback device
model on its port 1 attaches as ugen0 at full speed, and the ugen program
(tests/dev/usb/ugen_prog.c), the FFS root's /sbin/init on wd0a, moves data
through its endpoints byte for byte; tshark reads the capture of that
traffic (--usb-pcap): the loopback's device descriptor and its bulk data,
nothing malformed but the language table read two bytes at a time. On
the SMDK2410 and the TS7200 the SoC's USB host unit attaches on its bus
and the same program (built for ARMv4T) moves the same data. With HDL_G_EHCI the device sits on a port of the HDL-G's EHCI
function at high speed instead; with HDL_G_COMPANION a full-speed one on
an EHCI port goes to the OpenHCI companion sharing it.

    ohci_board_test.py BUILD_DIR PROGRAM MKFFS [SMDK2410|TS7200|HDL_G_EHCI|HDL_G_COMPANION]
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "../../../tools"))
sys.path.insert(0, os.path.join(here, "../../../../tools"))
from hostpeer import capture, fnv, image  # noqa: E402
from rootdisk import wd0a_disk  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
board = sys.argv[4] if len(sys.argv) > 4 else "HDL_G"


def pattern(n, base):
    return bytes(((i + base) * 7 + 3) & 0xff for i in range(n))


def data_line(what, data):
    return "%s %d diff -1 fnv %08x " % (what, len(data), fnv.fnv1a(data))


SMDK2410 = [
    "ohci0 at ssio0 addr 0x49000000-0x490000ff intr 26",
    "ohci0: OHCI version 1.0",
    "usb0 at ohci0: USB revision 1.0",
    "uhub0 at usb0: Samsung OHCI root hub, class 9/0, rev 1.00/1.00, addr 1",
    "ugen0 at uhub0 port 1: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2",
]
TS7200 = [
    "ohci0 at epsoc0 addr 0x80020000-0x800200ff intr 56",
    "ohci0: OHCI version 1.0",
    "usb0 at ohci0: USB revision 1.0",
    "uhub0 at usb0: Cirrus Logic OHCI root hub, class 9/0, rev 1.00/1.00, addr 1",
    "ugen0 at uhub0 port 1: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2",
]
HDL_G = [
    "ohci0 at pci0 dev 3 function 0: unmatched vendor 0x1033 product 0x0035 (rev. 0x43)",
    "ohci0: interrupting at irq 29",
    "ohci0: OHCI version 1.0",
    "usb0 at ohci0: USB revision 1.0",
    "uhub0 at usb0: vendor 0x1033 OHCI root hub, class 9/0, rev 1.00/1.00, addr 1",
    "ugen0 at uhub0 port 1: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2",
    "device info 0 vendor 0x5a5a / product 0x0001 addr 2 config 1 driver ugen0",
    "write 3000 3000", data_line("loopback", pattern(3000, 0)),
    "write 5000 5000", data_line("through the ring", pattern(5000, 3)),
    data_line("written behind", pattern(12000, 4)),
    "ugen: done",
]
# The program's part on the ARM920T boards too (built for ARMv4T).
SMDK2410 += HDL_G[-6:]
TS7200 += HDL_G[-6:]
# The same device at high speed on the EHCI function of the same PCI
# device, which takes both OpenHCI functions as its companions.
HDL_G_EHCI = [
    "ohci1 at pci0 dev 3 function 1: unmatched vendor 0x1033 product 0x0035 (rev. 0x43)",
    "ehci0 at pci0 dev 3 function 2: unmatched vendor 0x1033 product 0x00e0 (rev. 0x04)",
    "ehci0: interrupting at irq 29",
    "ehci0: companion controllers, 2 ports each: ohci0 ohci1",
    "usb2 at ehci0: USB revision 2.0",
    "uhub2 at usb2: vendor 0x1033 EHCI root hub, class 9/0, rev 2.00/1.00, addr 1",
    "ugen0 at uhub2 port 2: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2",
] + HDL_G[-6:]
# A full-speed device on the EHCI function's port 3 goes to the companion
# that shares it, the second OpenHCI function's port 1, and enumerates
# there. That comes after the boot has gone on (the program has run by
# then), as with a device plugged in later.
HDL_G_COMPANION = [
    "ehci0: companion controllers, 2 ports each: ohci0 ohci1",
    "uhub1 at usb1: vendor 0x1033 OHCI root hub, class 9/0, rev 1.00/1.00, addr 1",
    "uhub2 at usb2: vendor 0x1033 EHCI root hub, class 9/0, rev 2.00/1.00, addr 1",
    "ugen0 at uhub1 port 1: Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2",
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    if board != "SMDK2410":
        disk = wd0a_disk(tmp, disk)
    kernel = {"HDL_G": "zorvex-HDL_G-wd0a", "HDL_G_EHCI": "zorvex-HDL_G-wd0a",
              "HDL_G_COMPANION": "zorvex-HDL_G-wd0a",
              "SMDK2410": "zorvex-SMDK2410-wd0e", "TS7200": "zorvex-TS7200-wd0"}[board]
    pcap = os.path.join(tmp, "usb.pcap")
    port = {"HDL_G_EHCI": "1.2=loopback",
            "HDL_G_COMPANION": "1.3=loopback@full"}.get(board, "0.1=loopback")
    p = subprocess.run([os.path.join(build, kernel), "--disk", disk,
                        "--usb", port, "--usb-pcap", pcap],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0:
        failures.append("run: status %d %s" % (p.returncode, p.stderr.decode()[-2000:]))
    at = 0
    for want in {"HDL_G": HDL_G, "HDL_G_EHCI": HDL_G_EHCI, "HDL_G_COMPANION": HDL_G_COMPANION,
                 "SMDK2410": SMDK2410, "TS7200": TS7200}[board]:
        i = out.find(want + "\n", at)
        if i < 0:
            failures.append("missing %r" % want)
        else:
            at = i
    for bad in ("panic", "WARNING: addr", "error="):
        if bad in out:
            failures.append("unexpected %r" % bad)
    if board == "HDL_G" and not capture.have_tshark():
        failures.append("tshark is not installed")
    elif board == "HDL_G":
        devs = set(tuple(r) for r in capture.rows(
            pcap, "usb.bDescriptorType == 1 && usb.idVendor",
            ["usb.device_address", "usb.idVendor", "usb.idProduct"]))
        if ("2", "0x5a5a", "0x0001") not in devs:
            failures.append("no loopback device descriptor in %r" % (devs,))
        bulk = capture.rows(pcap, "usb.transfer_type == 3 && usb.device_address == 2",
                            ["usb.urb_type", "usb.endpoint_address"])
        if not any("C" in r[0] for r in bulk):
            failures.append("no bulk completions in the capture")
        for r in capture.rows(pcap, "_ws.malformed", ["frame.number", "usb.data_len",
                                                       "usb.bDescriptorType"]):
            if r[1:] != ["2", "0x03"]:
                failures.append("malformed frame %r" % r)
    if failures:
        failures.append("--- console ---\n" + out)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
