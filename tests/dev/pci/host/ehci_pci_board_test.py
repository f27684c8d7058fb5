#!/usr/bin/env python3
"""The HDL-G's EHCI function taken over from the firmware, on the booted
board: for each thing the firmware may have done with the controller's
legacy-support capability (never owned it, hands it over when asked,
keeps it, or chained the capability to itself), the lines the attach
prints, and the controller's bus and root hub attaching after it; a
VIA function, whose dropped-interrupt workaround is on before the core
starts; a controller giving no companion count; and an OpenHCI function
whose memory decode stays off.

    ehci_pci_board_test.py IMAGE
"""

import os
import subprocess
import sys

image = sys.argv[1]
REFUSED = "ehci0: BIOS refuses to give up ownership, using force"
BROKEN = "ehci0: broken extended capabilities ignored"
DROPPED = "ehci0: dropped intr workaround enabled"
AFTER = ["ehci0: companion controllers, 2 ports each: ohci0 ohci1",
         "usb2 at ehci0: USB revision 2.0",
         "uhub2 at usb2: vendor 0x1033 EHCI root hub, class 9/0, rev 2.00/1.00, addr 1"]

# firmware, the function's vendor, lines in order, lines that must not show
CASES = [
    ("none", 0x1033, AFTER, [REFUSED, BROKEN, DROPPED]),
    ("gives", 0x1033, AFTER, [REFUSED, BROKEN]),
    ("keeps", 0x1033, [REFUSED] + AFTER, [BROKEN]),
    # Forced on the first visit; the eleventh ends the walk.
    ("loops", 0x1033, [REFUSED, BROKEN] + AFTER, []),
    # VIA's: the workaround is on before the core starts.
    ("none", 0x1106, [DROPPED, AFTER[0], AFTER[1],
                      "uhub2 at usb2: vendor 0x1106 EHCI root hub, class 9/0, rev 2.00/1.00, addr 1"],
     [REFUSED]),
    # A controller giving no companion count takes every function before
    # it, more than the count it then goes by.
    ("none", 0x1033,
     ["ehci0: ohci or uhci probably not configured", "usb2 at ehci0: USB revision 2.0"],
     [REFUSED, "ehci0: companion controllers, 2 ports each: ohci0 ohci1"],
     {"ehci-ncc": "0"}),
    # The first OpenHCI function without memory decode stays out; the
    # other is the only companion.
    ("none", 0x1033,
     ["ohci0: memory access is disabled", "usb0 at ohci1: USB revision 1.0",
      "ehci0: companion controller, 2 ports each: ohci1", "usb1 at ehci0: USB revision 2.0"],
     ["usb0 at ohci0: USB revision 1.0"], {"ohci-decode": "off"}),
]

failures = []
for bios, vendor, want, unwanted, *more in CASES:
    opts = dict({"ehci-bios": bios, "ehci-vendor": hex(vendor)}, **(more[0] if more else {}))
    args = [w for name, value in opts.items() for w in ("--board-opt", "%s=%s" % (name, value))]
    p = subprocess.run([image] + args, input=b"halt\n", capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.splitlines()
    if p.returncode != 0:
        failures.append("%s: status %d %s" % (bios, p.returncode, p.stderr.decode()[-1000:]))
    at = 0
    for w in want:
        try:
            at = lines.index(w, at) + 1
        except ValueError:
            failures.append("%s: missing or out of order: %r" % (bios, w))
    for u in unwanted:
        if u in lines:
            failures.append("%s: unexpected %r" % (bios, u))
    if lines.count(REFUSED) > 1 or lines.count(BROKEN) > 1:
        failures.append("%s: a message repeated" % bios)
    if failures and failures[-1].startswith(bios):
        failures.append("--- console ---\n" + out[-4000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
