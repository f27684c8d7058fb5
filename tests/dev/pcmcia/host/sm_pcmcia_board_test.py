#!/usr/bin/env python3
"""SMC91C96 PC Cards on the booted TWINTAIL: each card model attaches as
sm0 below pcmcia0 with the station address its card information gives
(twelve hex digits in version string 4, either case, else string 3), or,
with neither, the chip's own station-address registers. The 91C111 card's
internal PHY, found over the chip's management lines, attaches below sm0
with its media.

    sm_pcmcia_board_test.py IMAGE
"""

import os
import re
import subprocess
import sys

image = sys.argv[1]

C96 = ("SMC91C96 CARD", "SMC91C94/91C96, revision 1, buffer size: 8192", "UTP", ())
C111 = ("SMC91C111 CARD", "SMC91C111, revision 1, buffer size: 65536", r"MII \(internal PHY\)", (
    "sqphy0 at sm0 phy 0: Seeq 80220 10/100 media interface, rev. 0\n",
    "sqphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n"))
# Card model, the address sm0 must report, whether the parse complains,
# the chip.
CASES = [
    ("sm:upper", "00:00:86:1a:2b:3c", False, C96),
    ("sm:lower", "00:00:86:1a:2b:3c", False, C96),
    # Eleven digits in string 4: string 3 serves.
    ("sm:short", "00:e0:98:1a:2b:3c", False, C96),
    # No address in the card's information: the chip's own.
    ("sm:none", "02:00:5e:91:c9:60", True, C96),
    ("sm:c111", "00:00:86:1a:2b:3d", False, C111),
]

failures = []
for card, addr, complains, (product, chip, media, lines) in CASES:
    opts = ["--board-opt", "pccard=0=" + card]
    p = subprocess.run([image, *opts, "--quiet-end", "10"], input=b"halt\n", capture_output=True,
                       timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if not re.search(r"^sm0 at pcmcia0 function 0: <ZORVEX, " + product, out, re.M):
        failures.append("%s: no sm0 at pcmcia0\n%s" % (card, out))
        continue
    if "sm0: " + chip + "\n" not in out:
        failures.append("%s: no chip line\n%s" % (card, out))
    for line in lines:
        if line not in out:
            failures.append("%s: missing %r\n%s" % (card, line, out))
    got = re.search(r"^sm0: MAC address (\S+), default media " + media + "$", out, re.M)
    if not got or got.group(1) != addr:
        failures.append("%s: address %s, not %s\n%s" %
                        (card, got.group(1) if got else None, addr, out))
    if ("sm0: unable to get Ethernet address\n" in out) != complains:
        failures.append("%s: the address message %s\n%s" %
                        ("missing" if complains else "printed", card, out))
    if "panic" in out:
        failures.append("%s: a panic\n%s" % (card, out))

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
