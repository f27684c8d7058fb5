#!/usr/bin/env python3
"""Frames a second from the cameras: the DE2120 image, on the host's clock
(--realtime), boots a root disk whose first program is bench/uvideo/fps.c
with a camera model on port 0.1 (the video-class one over isochronous IN,
or the PS Eye over bulk) and the bulk loopback on 1.1; the program reads
FRAMES 640x480 YUY2 frames through /dev/video0, timed between its
"video-start" and "video-done" lines, then moves as many bytes out and
back through ugen's bulk loopback ("loop-start" to "loop-done"), given
as the frames a second those bytes would make. Medians of RUNS runs.

    fps_bench.py IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, repeated, timed  # noqa: E402

FRAMES = 480


def main():
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
        for camera, what in (("uvc", "video-class camera model over isochronous IN"),
                             ("pseye", "PS Eye model over bulk")):
            def one():
                t, _, rc = timed([image, "--realtime", "--disk", disk, "--usb", "0.1=" + camera,
                                  "--usb", "1.1=loopback"], tmp, ["video", "loop"])
                if rc != 0 or len(t) != 2:
                    return None
                return FRAMES / t["video"], FRAMES / t["loop"], t["video"], t["loop"]
            fps, loop, fps_s, loop_s = repeated(runs, one, "bench_uvideo_fps")
            line("uvideo_fps %d frames of 640x480 YUY2 through /dev/video0, the %s"
                 % (FRAMES, what), fps, "ugen bulk loopback moving the same bytes", loop,
                 "frames/s", unlike="the loopback carries each byte out and back in",
                 phases=[("video " + camera, fps_s), ("loopback", loop_s)])


main()
