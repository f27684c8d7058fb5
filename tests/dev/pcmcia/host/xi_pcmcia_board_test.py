#!/usr/bin/env python3
"""Xircom CE cards on the booted TWINTAIL: xirc0 reads the card's
identifier, claims the controller's 16 bytes at 0x300 and attaches xi0
with the station address of the card's FUNCE tuple. The modem cards
(Mako, Dingo) attach com2 too, whose probe finds the 16550 the model
decodes only at 0x2F8; the model fails any access outside the modem's
8 bytes, the controller's 16 above them and, on the Mako, its interrupt
mask at 0x310.

    xi_pcmcia_board_test.py IMAGE
"""

import os
import re
import subprocess
import sys

image = sys.argv[1]

# Card model, the identifier xirc0 reports, whether a modem attaches.
CASES = [("xircom:ce", "0103", False), ("xircom:ce0", "0101", False),
         ("xircom:mako", "1105", True), ("xircom:dingo", "1106", True)]

failures = []
for card, ident, modem in CASES:
    opts = ["--board-opt", "pccard=0=" + card]
    p = subprocess.run([image, *opts, "--quiet-end", "10"], input=b"halt\n", capture_output=True,
                       timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if not re.search(r"^xirc0 at pcmcia0 function 0: <Xircom, CreditCard Ethernet[,+]", out, re.M):
        failures.append("%s: no xirc0 at pcmcia0\n%s" % (card, out))
        continue
    if "xirc0: id=%s\n" % ident not in out:
        failures.append("%s: no id line\n%s" % (card, out))
    if modem != ("com2 at xirc0\ncom2: ns16550a, working fifo\n" in out):
        failures.append("%s: modem attached %s\n%s" % (card, not modem, out))
    if not re.search(r"^xi0 at xirc0\n", out, re.M):
        failures.append("%s: no xi0 at xirc0\n%s" % (card, out))
    if "xi0: MAC address 00:80:c7:11:22:33\n" not in out:
        failures.append("%s: no address line\n%s" % (card, out))
    if "panic" in out:
        failures.append("%s: a panic\n%s" % (card, out))

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
