#!/usr/bin/env python3
"""802.11b PC Cards on the booted TWINTAIL: each HFA384x card model
attaches as wi0 below pcmcia0, found by its version strings or its codes,
with the address, card and firmware its records give; an Intel-coded card
whose option register does not read 0x41 is no Spectrum24 card and
attaches like the others; a Spectrum24 CompactFlash, whose firmware
images the tree does not carry, fails its power-up with the loader's
message and leaves no half-attached card.

    wi_pcmcia_board_test.py IMAGE
"""

import os
import re
import subprocess
import sys

image = sys.argv[1]

ADDR = "wi0: 802.11 address 02:00:86:38:40:01\n"
# Card model, lines wi0 must print (None: the attachment fails).
CASES = [
    ("wi:prism", [ADDR, "wi0: using RF:PRISM2.5 MAC:ISL3873B(PCMCIA)\n",
                  "wi0: Intersil Firmware: Primary (1.1.0), Station (1.7.4)\n"]),
    ("wi:lucent", [ADDR, "wi0: using Lucent Technologies, WaveLAN/IEEE\n",
                   "wi0: Lucent Firmware: Station (6.0.6)\n"]),
    ("wi:intel", [ADDR, "wi0: Intersil Firmware: "]),
    ("wi:symbol", None),
]

failures = []
for card, lines in CASES:
    opts = ["--board-opt", "pccard=0=" + card]
    p = subprocess.run([image, *opts, "--quiet-end", "10"], input=b"halt\n", capture_output=True,
                       timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if not re.search(r"^wi0 at pcmcia0 function 0: <", out, re.M):
        failures.append("%s: no wi0 at pcmcia0\n%s" % (card, out))
        continue
    if lines is None:
        if "wi0: couldn't load firmware\n" not in out or "802.11 address" in out:
            failures.append("%s: the download did not fail as it must\n%s" % (card, out))
    else:
        for line in lines:
            if line not in out:
                failures.append("%s: no %r\n%s" % (card, line, out))
    if "panic" in out:
        failures.append("%s: a panic\n%s" % (card, out))

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
