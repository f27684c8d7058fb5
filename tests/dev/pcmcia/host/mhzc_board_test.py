#!/usr/bin/env python3
"""Megahertz EM3336 modem and Ethernet cards on the booted TWINTAIL: the
parent attaches the modem as com2 and the Ethernet half as sm0 on the
SMC91Cxx core, its station address from the card's 13-byte tuple 0x81 of
hex digits. Without that tuple the parent says so and sm0 has no
interface.

    mhzc_board_test.py IMAGE
"""

import re
import subprocess
import sys

image = sys.argv[1]
failures = []

HEAD = ["mhzc0 at pcmcia1 function 0: <MEGAHERTZ, EM3336>\n",
        "com2 at mhzc0\n", "com2: ns16550a, working fifo\n", "sm0 at mhzc0\n"]
# Card, lines in order, lines that must not show.
CASES = [
    ("em3336:lan", HEAD + ["sm0: SMC91C94/91C96, revision 1, buffer size: 8192\n",
                           "sm0: MAC address 00:00:86:1a:2b:3e, default media UTP\n"],
     ["unable to get Ethernet address"]),
    ("em3336", HEAD + ["mhzc0: unable to get Ethernet address from CIS\n"],
     ["sm0: MAC address"]),
]


def in_order(out, lines):
    at = 0
    for w in lines:
        i = out.find(w, at)
        if i < 0:
            return w
        at = i + len(w)
    return None


for card, want, absent in CASES:
    p = subprocess.run([image, "--board-opt", "pccard=1=" + card, "--quiet-end", "10"],
                       input=b"halt\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    missing = in_order(out, want)
    if missing is not None:
        failures.append("%s: missing %r\n%s" % (card, missing, out))
    for a in absent:
        if a in out:
            failures.append("%s: %r printed\n%s" % (card, a, out))
    if "panic" in out:
        failures.append("%s: a panic\n%s" % (card, out))

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
