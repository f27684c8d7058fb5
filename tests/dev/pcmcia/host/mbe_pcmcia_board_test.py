#!/usr/bin/env python3
"""MB86960 PC Cards on the booted TWINTAIL: each card model attaches as
mbe0 below pcmcia0 with the station address from where its product
keeps it. The models hold another address at the attribute-memory
offsets their product does not use, so an address read from the wrong
place shows. A card whose node identifier is 4 bytes long is not
attached.

    mbe_pcmcia_board_test.py IMAGE
"""

import os
import re
import subprocess
import sys

image = sys.argv[1]
STATION = "00:00:0e:1a:2b:3c"

# Card model, its version strings, the address mbe0 must report (None:
# not attached, with that message).
CASES = [
    ("mbe:j182v1", "FUJITSU, LAN Card(FMV-J182), Ver.01", STATION, None),
    ("mbe:j182v2", "FUJITSU, LAN Card(FMV-J182), Ver.02", STATION, None),
    ("mbe:itcfj182", "FUJITSU, LAN Card(ITCFJ182), Ver.01", STATION, None),
    ("mbe:r280", "RATOC System Inc., 10BASE_T CARD R280", STATION, None),
    ("mbe:mbh10302", "PCMCIA MBH10302, 01", STATION, None),
    ("mbe:nid", "ZORVEX, MB86960 CARD", STATION, None),
    ("mbe:nid4", "ZORVEX, MB86960 CARD", None, "mbe0: couldn't get ethernet address from CIS\n"),
]

failures = []
for card, strings, addr, message in CASES:
    opts = ["--board-opt", "pccard=0=" + card]
    p = subprocess.run([image, *opts, "--quiet-end", "10"], input=b"halt\n", capture_output=True,
                       timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if "mbe0 at pcmcia0 function 0: <%s>\n" % strings not in out:
        failures.append("%s: no mbe0 at pcmcia0\n%s" % (card, out))
        continue
    got = re.findall(r"^mbe0: Ethernet address (\S+)$", out, re.M)
    if got != ([addr] if addr else []):
        failures.append("%s: addresses %s, not %s\n%s" % (card, got, addr, out))
    if message is not None and message not in out:
        failures.append("%s: no %r\n%s" % (card, message, out))
    if "panic" in out:
        failures.append("%s: a panic\n%s" % (card, out))

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
