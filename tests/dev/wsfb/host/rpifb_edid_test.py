#!/usr/bin/env python3
"""The display's EDID on the booted RPI: the firmware model answers the
EDID-block request from a committed fixture, and with no size given on
the command line the kernel sets the frame buffer to the block's
preferred mode.

The oracle is edid-decode: each fixture must pass its conformity check
(which covers the checksum), and the size it names for the first
detailed timing, the preferred one, is the size the model's frame buffer
must have. A fixture with its checksum broken, which edid-decode must
refuse, and no EDID at all both leave the kernel's own size, 1280x720.

    rpifb_edid_test.py IMAGE FIXTURE_DIR
"""

import os
import re
import subprocess
import sys
import tempfile

import mkedid

image, fixtures = sys.argv[1], sys.argv[2]
FALLBACK = (1280, 720)
failures = []


def decode(path):
    """edid-decode's verdict on the block and its preferred size."""
    p = subprocess.run(["edid-decode", "-c", path], capture_output=True, timeout=60)
    out = p.stdout.decode(errors="replace")
    ok = p.returncode == 0 and "EDID conformity: PASS" in out
    m = re.search(r"DTD 1:\s+(\d+)x(\d+)", out)
    pref = "First detailed timing is the preferred timing" in out
    return ok, (int(m.group(1)), int(m.group(2))) if m and pref else None, out


def fb_size(tmp, edid):
    """The frame buffer's size, in 32-bit pixels, the booted kernel asked for."""
    dumpf = os.path.join(tmp, "fb.raw")
    opts = ["--board-opt", "fb-dump=" + dumpf]
    if edid is not None:
        opts += ["--board-opt", "edid=" + edid]
    subprocess.run([image, "--quiet-end", "2", "--bootargs", ""] + opts, input=b"",
                   capture_output=True, timeout=120)
    n = os.path.getsize(dumpf) if os.path.exists(dumpf) else 0
    os.unlink(dumpf) if os.path.exists(dumpf) else None
    return n // 4


with tempfile.TemporaryDirectory() as tmp:
    for name, m in sorted(mkedid.MONITORS.items()):
        path = os.path.join(fixtures, name + ".bin")
        blk = open(path, "rb").read()
        if blk != mkedid.block(m):
            failures.append("%s is not what mkedid.py writes" % name)
        ok, size, out = decode(path)
        if not ok or size != (m[2][0], m[3][0]):
            failures.append("%s: edid-decode says %s, %s:\n%s" % (name, ok, size, out[-600:]))
            continue
        got = fb_size(tmp, path)
        if got != size[0] * size[1]:
            failures.append("%s: a frame buffer of %d pixels, not %dx%d" % (name, got, *size))
    # One byte of the 1080 block changed: the checksum no longer holds.
    bad = bytearray(mkedid.block(mkedid.MONITORS["fhd1920x1080"]))
    bad[127] ^= 0x01
    badf = os.path.join(tmp, "bad.bin")
    open(badf, "wb").write(bad)
    ok, _, out = decode(badf)
    if ok or "checksum" not in out.lower():
        failures.append("edid-decode takes the broken block:\n%s" % out[-600:])
    for what, edid in (("a broken checksum", badf), ("no EDID", None)):
        got = fb_size(tmp, edid)
        if got != FALLBACK[0] * FALLBACK[1]:
            failures.append("%s: a frame buffer of %d pixels, not %dx%d" % (what, got, *FALLBACK))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
