#!/usr/bin/env python3
"""The machine's own refusals: a disk it cannot open or a --ram below
what the kernel's start-up lays out ends the image before boot with one
line and a status (1 a host file, 2 a bad option), never an abort; a
--ram above what the board decodes boots with one note.

    bad_options_test.py IMAGE...    (images zorvex-BOARD[-ROOT])
"""

import os
import re
import subprocess
import sys

# What each board's start-up needs and what its memory decodes, in MiB.
BOARDS = {
    "ADI_BRH": (128, 128), "CP3100": (32, 1024), "DE2120": (16, 1024),
    "GEMINI": (128, 128), "HDL_G": (32, 1024), "INTEGRATOR": (16, 256),
    "IQ80310": (32, 992), "IQ80321": (32, 1024), "IXM1200": (256, 256),
    "MINI2440": (64, 64), "RPI": (16, 512), "SHEEVAPLUG": (16, 1024),
    "SMDK2410": (32, 32), "SMDK2800": (32, 32), "SDP2420": (64, 64),
    "TS7200": (88, 88), "TWINTAIL": (64, 64), "VOZAVEZ": (64, 64),
    "ZT100": (128, 128),
}
# Configurations whose board has another name.
ALIASES = {"TISDP2420": "SDP2420"}

failures = []


def run(image, *args):
    p = subprocess.run([image, "--quiet-end", "1", *args], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    err = [l for l in p.stderr.decode(errors="replace").splitlines() if l.strip()]
    return p.returncode, p.stdout.decode(errors="replace"), err


def refused(image, args, status, line):
    rc, out, err = run(image, *args)
    what = "%s %s" % (os.path.basename(image), " ".join(args))
    if rc != status or err != [line] or out:
        failures.append("%s: status %d (want %d), stderr %r (want [%r]), stdout %r"
                        % (what, rc, status, err, line, out[:200]))


for image in sys.argv[1:]:
    config = re.match(r"zorvex-([A-Z0-9_]+?)(-[a-z0-9]+)?$", os.path.basename(image)).group(1)
    board = ALIASES.get(config, config)
    need, decode = BOARDS[board]
    refused(image, ["--disk", "/nonexistent"], 1,
            "zorvex machine: --disk /nonexistent: No such file or directory")
    refused(image, ["--disk", "/"], 1, "zorvex machine: --disk /: Is a directory")
    small = 16 if need > 16 else 8
    refused(image, ["--ram", str(small)], 2,
            "%s: the kernel needs %d MiB of RAM, --ram gave %d" % (board, need, small))
    if decode < 1024:
        rc, out, err = run(image, "--ram", "1024")
        note = "%s: 1024 MiB of RAM; the board decodes %d MiB of it, the rest is unused" \
            % (board, decode)
        if rc != 0 or err.count(note) != 1 or "total memory = " not in out:
            failures.append("%s --ram 1024: status %d, stderr %r (want %r once), stdout %r"
                            % (board, rc, err, note, out[-300:]))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
