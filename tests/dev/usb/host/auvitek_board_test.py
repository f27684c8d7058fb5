#!/usr/bin/env python3
"""Analog capture on the booted board: the AU0828 model
(sim/dev/usb/au0828_dev.*, sim/dev/usb/tv_dev.cc) on a root port, sending
while capture runs four 720x480 UYVY frames ffmpeg wrote, in turn, as the
bridge's fields; the root image's first program
(tests/userprog/uvideo_prog.c) asks /dev/video0 for its capabilities and
format and reads three whole frames. Each frame's FNV-1a must be that of
one of ffmpeg's frames, computed here.

    auvitek_board_test.py BUILD_DIR PROGRAM MKROOTIMG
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
W, H, N = 720, 480, 4
SIZE = W * H * 2
failures = []

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "frames.uyvy")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc=size=%dx%d:rate=25" % (W, H), "-frames:v", str(N),
                    "-pix_fmt", "uyvy422", "-f", "rawvideo", "-y", path], check=True)
    data = open(path, "rb").read()
    sent = {"%08x" % fnv1a(data[i * SIZE:(i + 1) * SIZE]) for i in range(N)}
    if len(data) != N * SIZE or len(sent) != N:
        sys.exit("ffmpeg wrote %d bytes, %d distinct frames" % (len(data), len(sent)))
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=au0828:uyvy=" + path],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=400)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for pat in (r"^auvitek0 at uhub0 port 1", r"^video0 at auvitek0"):
        if not re.search(pat, out, re.M):
            failures.append("missing %r" % pat)
    # Capture with a tuner (0x00010000) and sound inputs (0x00020000).
    answers = ["open 0", "querycap 0", "driver auvitek", "capabilities 05030001 ",
               "g_fmt 0", "width %d" % W, "height %d" % H, "pixelformat 59565955 ",
               "sizeimage %d" % SIZE, "close 0", "uvideo: done"]
    for w in answers:
        if w not in lines:
            failures.append("missing %r" % w)
    frames = [l.split() for l in lines if l.startswith("frame ")]
    if len(frames) != 3:
        failures.append("%d frames read" % len(frames))
    for f in frames:
        if len(f) != 6 or int(f[1]) != SIZE or f[5] not in sent:
            failures.append("not one of ffmpeg's frames: %r" % " ".join(f))
    if failures:
        failures.append("status %d, console:\n%s\n%s" % (p.returncode, out[-3000:],
                                                        p.stderr.decode()[-1000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
