#!/usr/bin/env python3
"""L2CAP from an ARM program to the remote over the USB transport: the
DE2120 image, on the host's clock (--realtime), boots a root disk whose
first program is bench/bt/l2flood.c, with the USB Bluetooth model
("ubt:pty") on port 0.1 and the scripted remote of
tests/dev/bluetooth/host/h4_remote.py behind it, a sink on PSM 0x1005.
The program sends BYTES bytes on an L2CAP channel, timing a Read BD_ADDR
through a raw HCI socket every 32 frames (the event latency during the
flood, on standard error), then the same bytes as the parameters of
vendor commands through the raw socket; both timed by the board's clock.
Medians of RUNS runs. With --check, one run whose bytes and probes are
checked and no figures, in the board's own time (a test: the program's
flood must finish).

    l2_bench.py IMAGE PROGRAM MKFFS [RUNS|--check]
"""

import os
import re
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "dev", "bluetooth", "host"))
from benchlib import LIMIT, rates, repeated  # noqa: E402
from hostpeer import image as himage, until  # noqa: E402
from bt_line import boot  # noqa: E402
from h4_remote import Remote  # noqa: E402

BYTES = 262144
SINK_PSM = 0x1005


class SinkRemote(Remote):
    """Frames on the sink's channel are counted and dropped."""
    sunk = 0

    def l2cap(self, cid, payload):
        chan = self.chans.get(cid)
        if chan is not None and chan[1] == SINK_PSM:
            self.sunk += len(payload)
            return
        super().l2cap(cid, payload)


def number(text, name):
    m = re.search(r"^%s: (\d+)$" % name, text, re.M)
    return int(m.group(1)) if m else None


def main():
    img, prog, mkffs = [os.path.abspath(a) for a in sys.argv[1:4]]
    check = sys.argv[4:5] == ["--check"]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    lat = []
    with tempfile.TemporaryDirectory() as tmp:
        disk = himage.ffs_disk(tmp, mkffs, prog)

        def one():
            failures = []
            # The check keeps the board's own time, which a loaded host
            # cannot outrun; the figures need the host's.
            board, fd = boot(img, disk, failures, ["0.1=ubt:pty"], [] if check else ["--realtime"])
            if fd is None:
                sys.stderr.write("\n".join(failures) + "\n")
                return None
            ctl = SinkRemote(fd)
            until(lambda: "bt: done" in board.text() or board.ended, LIMIT - 30)
            board.kill()
            ctl.stop = True
            os.close(fd)
            text = board.text()
            l2, raw = number(text, "l2-us"), number(text, "raw-us")
            # Every 32nd frame is followed by a probe.
            omtu = number(text, "l2 omtu")
            probes = (BYTES + omtu - 1) // omtu // 32 if omtu else -1
            if (l2 is None or raw is None or number(text, "l2 sent") != BYTES or
                    number(text, "raw sent") != BYTES or ctl.sunk != BYTES or
                    number(text, "lat probes") != probes):
                sys.stderr.write(text[-3000:] + "\nthe sink got %d bytes; the last commands %r\n"
                                 % (ctl.sunk, [hex(c) for c in ctl.commands[-4:]]))
                return None
            lat.append((number(text, "lat-us"), number(text, "lat-max-us")))
            return l2 / 1e6, raw / 1e6
        if check:
            ok = one() is not None
            print("bt_l2cap: the flood, its probes and the raw commands %s"
                  % ("complete" if ok else "did not complete"))
            sys.exit(0 if ok else 1)
        l2_s, raw_s = repeated(runs, one, "bench_bt_l2cap")
    mb = BYTES / 1e6
    for mean, worst in lat:
        sys.stderr.write("bt_l2cap: Read BD_ADDR during the flood: mean %d us, worst %d us\n"
                         % (mean, worst))
    rates("bt_l2cap %d KiB on an L2CAP channel to the remote over the USB transport"
          % (BYTES // 1024), mb, l2_s,
          "the same bytes as vendor commands through a raw HCI socket", raw_s, "MB/s",
          unlike="a raw HCI socket sends only commands, each waiting for its Command Status")


main()
