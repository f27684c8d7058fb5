#!/usr/bin/env python3
"""What the kernel TCP device saves on the board: the IQ80321 image
(zorvex-IQ80321-wd0) boots a root whose /sbin/init is
bench/kttcp/kttcp_sink.c, fxp0 as 10.9.0.2 on a host TAP; the host
(10.9.0.1, in a network namespace of this script's own) sends one TCP
stream in 64 KiB writes. The sink takes WARM MiB through the device
untimed, then MIB MiB through the device and MIB MiB of the same socket
with read(2), in halves ordered device, read(2), read(2), device (the
second of two equal phases came out faster either way round), each timed
by the board's clock (the device's own elapsed time; gettimeofday around
the reads). The peer is the read(2) phases, in the same run on the same
connection. Medians of RUNS runs. Needs root and
/dev/net/tun.

    board_bench.py IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import host_namespace, rates, repeated  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link  # noqa: E402
from rootdisk import wd0a_disk  # noqa: E402

# As kttcp_sink.c is built (bench.cmake).
WARM, MIB, CHUNK, TAP = 16, 256, 65536, "zb6"


def sender(total, sent):
    c = socket.create_connection(("10.9.0.2", 7200), timeout=120)
    buf = bytes(CHUNK)
    n = 0
    try:
        while n < total:
            c.sendall(buf)
            n += CHUNK
    except OSError:
        pass
    c.close()
    sent.append(n)


def board_run(image, disk):
    """One boot: (device seconds, read(2) seconds) by the board's clock,
    or None."""
    board = hboard.Board([image, "--realtime", "--disk", disk, "--tap", TAP], 300)
    if not board.wait_text("kttcp-ready", 120):
        print("\n".join(board.report(3000)))
        board.kill()
        return None
    total = (WARM + 2 * MIB) << 20
    sent = []
    th = threading.Thread(target=sender, args=(total, sent), daemon=True)
    th.start()
    board.wait_text("kttcp-bytes: ", 240)
    th.join(60)
    board.finish(60)
    us = dict(re.findall(r"^(kttcp-\w+-us) (\d+)$", board.text(), re.M))
    dev, rd, got = us.get("kttcp-dev-us"), us.get("kttcp-read-us"), board.value("kttcp-bytes")
    if dev is None or rd is None or got != str(total) or sent != [total]:
        print("bench_kttcp_board: the sink took %s of %d bytes" % (got, total))
        print("\n".join(board.report(3000)))
        return None
    return int(dev) / 1e6, int(rd) / 1e6


def main():
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    host_namespace("bench_kttcp_board")
    link.tap_make(TAP, ["10.9.0.1/24"])
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True, capture_output=True)
        disk = wd0a_disk(tmp, root)
        dev_s, read_s = repeated(runs, lambda: board_run(image, disk), "bench_kttcp_board")
    link.tap_remove(TAP)
    rates("kttcp_board TCP %d MiB host -> IQ80321 over fxp0's TAP, received through the kernel "
          "TCP device" % MIB, MIB * 1.048576, dev_s,
          "an ARM program's read(2) of the same socket", read_s, "MB/s")


main()
