#!/usr/bin/env python3
"""Cameras on the booted board: the video-class model
(sim/dev/usb/uvc_dev.*) on a root port, over isochronous IN and in its
bulk variant, and the PlayStation Eye's (sim/dev/usb/pseye_dev.*); the
root image's first program (tests/userprog/uvideo_prog.c) asks
/dev/video0 for its capabilities and format (640x480 YUY2) and reads
three whole frames. Each frame's FNV-1a must be that of the model's
pattern for the frame its first byte names (byte k of frame f is
k * 3 + k / 1280 + f * 17, or k * 5 + k / 640 + f * 29 for the PS Eye,
modulo 256), computed here, and the frames must come in order. For the
video-class camera tshark reads the capture's probe and commit controls:
the format and frame the driver committed (YUY2, the 640x480 frame), the
frame size and the payload size the camera offered, committed unchanged.

    uvideo_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tools"))
from hostpeer import capture  # noqa: E402
from hostpeer.fnv import fnv1a  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
W, H = 640, 480
SIZE = W * H * 2
failures = []

# Each model, the driver's name, and its pattern: byte k of frame f is
# base(k) + f * step (modulo 256), so the first byte names the frame.
MODELS = [
    ("uvc", "uvideo", lambda k: k * 3 + k // 1280, 17),
    ("uvc:bulk", "uvideo", lambda k: k * 3 + k // 1280, 17),
    ("pseye", "pseye", lambda k: k * 5 + k // 640, 29),
]

PROBE = ["usbvideo.format.index", "usbvideo.frame.index", "usbvideo.probe.maxVideoFrameSize",
         "usbvideo.probe.maxPayloadTransferSize"]


def probe_commit(pcap):
    """What is wrong in the probe and commit controls of the capture."""
    if not capture.have_tshark():
        return ["tshark is not installed"]
    bad = []
    # SET_CUR of the commit control (selector 2) as the camera took it.
    commits = capture.rows(pcap, "usbvideo.setup.bRequest == 0x01 && "
                           "usbvideo.control.selector == 2 && usb.urb_type == 'S'", PROBE)
    if len(commits) != 1 or commits[0][:3] != ["1", "2", str(SIZE)]:
        bad.append("commit %r" % commits)
    # The camera's answer to the last GET_CUR of the probe: what was committed.
    offers = capture.rows(pcap, "usb.urb_type == 'C' && usbvideo.control.selector == 1 && "
                          "usbvideo.probe.maxVideoFrameSize > 0", PROBE)
    if not offers or commits[:1] != offers[-1:]:
        bad.append("probe answers %r against the commit %r" % (offers, commits))
    # Malformed: only the language table's two-byte read and the probe's
    # GET_LEN answer, which tshark takes for a whole probe record.
    for info in capture.rows(pcap, "_ws.malformed", ["_ws.col.Info"]):
        if "STRING" not in info[0] and "GET LEN Response" not in info[0]:
            bad.append("malformed: %r" % info)
    return bad


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    for spec, driver, base_of, step in MODELS:
        base = bytes(base_of(k) & 0xFF for k in range(SIZE))
        inv = pow(step, -1, 256)
        answers = ["open 0", "querycap 0", "driver " + driver, "capabilities 05000001 ",
                   "g_fmt 0", "width %d" % W, "height %d" % H, "pixelformat 56595559 ",
                   "sizeimage %d" % SIZE, "close 0", "uvideo: done"]
        pcap = os.path.join(tmp, "usb.pcap")
        if os.path.exists(pcap):
            os.unlink(pcap)
        cap = ["--usb-pcap", pcap] if driver == "uvideo" else []
        p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=" + spec] + cap,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = p.stdout.decode(errors="replace").replace("\r", "")
        lines = out.split("\n")
        bad = len(failures)
        if not re.search(r"^%s0 at uhub0 port 1" % driver, out, re.M):
            failures.append("%s: %s0 not attached" % (spec, driver))
        if not re.search(r"^video0 at %s0" % driver, out, re.M):
            failures.append("%s: video0 not attached" % spec)
        for w in answers:
            if w not in lines:
                failures.append("%s: missing %r" % (spec, w))
        frames = [l.split() for l in lines if l.startswith("frame ")]
        if len(frames) != 3:
            failures.append("%s: %d frames read" % (spec, len(frames)))
        seen = []
        for f in frames:
            if len(f) != 6 or int(f[1]) != SIZE:
                failures.append("%s: %r" % (spec, " ".join(f)))
                continue
            n = int(f[3]) * inv % 256
            add = n * step & 0xFF
            if "%08x" % fnv1a(bytes((b + add) & 0xFF for b in base)) != f[5]:
                failures.append("%s: frame %d is not the model's (fnv %s)" % (spec, n, f[5]))
            seen.append(n)
        if any((b - a) % 256 == 0 or (b - a) % 256 > 128 for a, b in zip(seen, seen[1:])):
            failures.append("%s: frames out of order: %r" % (spec, seen))
        if cap:
            failures += ["%s: %s" % (spec, f) for f in probe_commit(pcap)]
        if len(failures) > bad:
            failures.append("%s: status %d, console:\n%s\n%s" % (spec, p.returncode, out[-3000:],
                                                                p.stderr.decode()[-1000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
