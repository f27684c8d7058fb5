#!/usr/bin/env python3
"""Console characters per second on the booted RPI: the same program
writes SERIAL_BYTES of text lines to the serial console (the PL011
model) and then CON_BYTES of them to a VT100 screen on the frame buffer
(1920 x 1080, 32 bits), in the same boot. The kernel takes that size from the display's EDID,
which the firmware model answers from the 1080 fixture of the frame
buffer's tests. Wall time on the host between each phase's bracketing
serial lines. The serial phase's bytes are checked on the line; the
screen's are checked from the model's dump at the halt, whose text must
be the last lines written. Medians of RUNS runs, each boot with a time
limit.

    fbcon_bench.py RPI_IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "kern_tty"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "dev", "wsfb", "host"))
from benchlib import rates, repeated, watch  # noqa: E402
from console_bench import expected  # noqa: E402
import fbtext  # noqa: E402

# As fbcon_bench.cmake builds the program: the screen's text and the
# serial line's (not the console benchmark's sizes).
CON_BYTES, SERIAL_BYTES = 128 << 10, 4 << 20

W, H = 1920, 1080
EDID = os.path.join(here, "..", "..", "tests", "dev", "wsfb", "host", "edid", "fhd1920x1080.bin")


def phase(names, times, start, done):
    if start not in names or done not in names:
        return None
    return times[names.index(done)] - times[names.index(start)]


def main():
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    want = expected(SERIAL_BYTES)
    rows = expected(CON_BYTES).decode().split("\n")[:-1][-(H // 16 - 1):] + [""]
    with tempfile.TemporaryDirectory() as tmp:
        root, dumpf = os.path.join(tmp, "root.img"), os.path.join(tmp, "fb.raw")
        subprocess.run([mkroot, root, prog], check=True, capture_output=True)

        def one():
            if os.path.exists(dumpf):
                os.unlink(dumpf)
            lines = []
            run = watch([image, "--quiet-end", "2", "--disk", root, "--bootargs", "",
                         "--board-opt", "fb-dump=" + dumpf, "--board-opt", "edid=" + EDID],
                        marks=(), lines=lines,
                        stderr=subprocess.STDOUT, typed=b"ld0e\n\n\n\n")
            names, times = [l for l, _ in lines], [t for _, t in lines]
            serial = phase(names, times, "serial-start", "serial-done")
            fb = phase(names, times, "fb-start", "fb-done")
            if serial is None or fb is None:
                sys.stderr.write(run.text[-3000:])
                return None
            a, b = names.index("serial-start"), names.index("serial-done")
            if "".join(l + "\n" for l in names[a + 1:b]).encode() != want:
                sys.stderr.write("bench_fbcon: the serial phase's text differs\n")
                return None
            if not re.search(r"^fb-bytes %d$" % CON_BYTES, run.text, re.M):
                sys.stderr.write("bench_fbcon: the screen took less than its text\n")
                return None
            dump = open(dumpf, "rb").read() if os.path.exists(dumpf) else b""
            if len(dump) != W * H * 4 or fbtext.screen_text(dump, W, H) != rows:
                sys.stderr.write("bench_fbcon: the screen does not show the last lines\n")
                return None
            return fb, serial
        fb_s, serial_s = repeated(runs, one, "bench_fbcon")
    rates("console output of %d KiB of text lines to a 1920x1080x32 frame-buffer screen"
          % (CON_BYTES >> 10),
          CON_BYTES, fb_s, "the serial console (PL011)", serial_s, "chars/s",
          peer_amount=SERIAL_BYTES)


if __name__ == "__main__":
    main()
