#!/usr/bin/env python3
"""NE2000 PC Cards on the booted TWINTAIL: each card model attaches as
ne1 below pcmcia0 with the station address from the source its table row
names, or falls through to the next row. Pulled while a program on a root
card sleeps, the card's interface detaches without a panic.

    ne_pcmcia_board_test.py IMAGE PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

image, program, mkroot, images = sys.argv[1:5]

# Card model, the address ne1 must report.
CASES = [
    # Strings "PMX   "/"PE-200": the first row reads attribute memory
    # at 0x7F0, whose prefix matches.
    ("ne:pe200", "00:20:e0:12:34:56"),
    # The same strings, attribute memory with a foreign prefix: the
    # first row is skipped, the second takes the address ROM's.
    ("ne:pe200-bad", "02:00:5e:12:34:57"),
    # Codes 0x0149/0x0265: no address in attribute memory and no chip
    # flag, so the row's vendor prefix is not compared.
    ("ne:codes", "02:00:5e:12:34:57"),
    # Codes 0x0149/0xC1AB name three rows: a DL10019 whose ASIC bytes 4-11
    # sum to 0xFF takes the first, with the ASIC's address; with a bad
    # sum the AX88190 row needs an I/O base register the card lacks, and
    # the third row takes the ROM's address.
    ("ne:dl10019", "00:e0:98:01:02:03"),
    ("ne:dl10019-bad", "02:00:5e:12:34:57"),
]

failures = []
for card, addr in CASES:
    opts = ["--board-opt", "pccard=0=" + card]
    p = subprocess.run([image, *opts, "--quiet-end", "10"], input=b"halt\n", capture_output=True,
                       timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if not re.search(r"^ne1 at pcmcia0 function 0: <", out, re.M):
        failures.append("%s: no ne1 at pcmcia0\n%s" % (card, out))
        continue
    got = re.search(r"^ne1: Ethernet address (\S+)$", out, re.M)
    if not got or got.group(1) != addr:
        failures.append("%s: address %s, not %s\n%s" %
                        (card, got.group(1) if got else None, addr, out))
    if "can't match ethernet vendor code" in out or "panic" in out:
        failures.append("%s: attach failed\n%s" % (card, out))

# Pulled under a running system: the interface and its card go away.
shutil.rmtree(images, ignore_errors=True)
os.makedirs(images)
root = os.path.join(images, "root.img")
subprocess.run([mkroot, root, program], check=True, capture_output=True)
opts = ["--board-opt", "pccard=0=ne:pe200,1=ata:" + root,
        "--board-opt", "pccard-events=20000:remove:0"]
p = subprocess.run([image, *opts, "--quiet-end", "45"], input=b"wd0e\n\n\n\n", capture_output=True,
                   timeout=240)
out = p.stdout.decode(errors="replace").replace("\r", "")
at = 0
for want in ["ne1 at pcmcia0 function 0: <PMX   , PE-200>\n", "pccard: sleeping\n",
             "opcic0: removal event\n", "ne1: detached\n", "pccard: done\n"]:
    i = out.find(want, at)
    if i < 0:
        failures.append("eject: missing %r\n%s" % (want, out))
        break
    at = i + len(want)
if "panic" in out:
    failures.append("eject: a panic\n" + out)
shutil.rmtree(images, ignore_errors=True)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
