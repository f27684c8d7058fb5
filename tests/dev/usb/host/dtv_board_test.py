#!/usr/bin/env python3
"""Digital TV on the booted board: the AU0828 model (sim/dev/usb/au0828_dev.*,
with the AU8522 and XC5000 models behind it) on a root port, sending a
transport stream ffmpeg wrote; the root image's first program
(tests/userprog/dtv_prog.c) asks dtv0's frontend what it is, passes every
PID to the DVR device and reads one 128 KiB DVR segment. The bridge sends
in 58658-byte bursts, which do not end on a packet: the segment must still
be the model's whole stream in order, ffmpeg's file (longer than a burst,
so its packets are cut between transfers) and then the model's null
packets, checked by its FNV-1a and its count of packets that begin with
the sync byte.

    dtv_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
SEGMENT = 128 * 1024
BURST = 58658
NULL = bytes([0x47, 0x1F, 0xFF, 0x10]) + b"\xff" * 184
failures = []


def sent(ts):
    """The first segment's worth of the model's stream."""
    out = bytearray(ts[:SEGMENT])
    while len(out) < SEGMENT:
        out += NULL
    return bytes(out[:SEGMENT])


with tempfile.TemporaryDirectory() as tmp:
    ts_path = os.path.join(tmp, "stream.ts")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                    "-i", "testsrc=size=32x24:rate=5", "-t", "20", "-c:v", "mpeg2video",
                    "-f", "mpegts", "-y", ts_path], check=True)
    ts = open(ts_path, "rb").read()
    if len(ts) % 188 != 0 or not BURST < len(ts) < SEGMENT - 188:
        sys.exit("ffmpeg wrote %d bytes: not whole packets past one burst and within a "
                 "segment" % len(ts))
    want = sent(ts)
    synced = sum(1 for i in range(0, SEGMENT - 187, 188) if want[i] == 0x47)
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=au0828:ts=" + ts_path],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=400)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for pat in (r"^auvitek0 at uhub0 port 1", r"^video0 at auvitek0", r"^dtv0 at auvitek0"):
        if not re.search(pat, out, re.M):
            failures.append("missing %r" % pat)
    answers = ["open frontend 0", "get_info 0", "type 3", "caps 0020a000 ", "open demux 0",
               "set_pes_filter 0", "open dvr 0",
               "segment %d synced %d fnv %08x " % (SEGMENT, synced, fnv1a(want)),
               "close dvr 0", "close demux 0", "close frontend 0", "dtv: done"]
    for w in answers:
        if w not in lines:
            failures.append("missing %r" % w)
    # The chip drivers' modules and the bridge's start with the bus's.
    if "module error" in out:
        failures.append("a built-in module did not start")
    if not any(l.startswith("name ") and len(l) > 5 for l in lines):
        failures.append("the frontend has no name")
    if failures:
        failures.append("status %d, console:\n%s\n%s" % (p.returncode, out[-3000:],
                                                        p.stderr.decode()[-1000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
